#pragma once
// Yandex Disk public links ("http[s]://<short host>/d/...", ".../i/...", "http[s]://<web host>/d/...").
// The public API names a download address for the link; that address usually redirects, at first
// to a page that asks to try again ("&pb=" in the target), so it is probed (a GET that stops after
// the headers) until a redirect names the file, at most 16 times, 300 ms apart. The hosts and the
// API base (scheme and host) come from the product settings (YandexDiskShortHost,
// YandexDiskWebHost, YandexDiskApiBase). An https answer that names an address off https (the API's
// "href", a probe's redirect) is refused as the client refuses such a redirect. Runs on the calling
// thread and blocks it.

#include "net/vcUrlGateManagerUnit.h"

#include <QByteArray>

class TYaDiskUrlGate : public TBaseGate
{
public:
    // The largest API answer taken.
    static constexpr qsizetype kMaxAnswerBytes = 102400;
    static constexpr int kMaxProbes = 16;

    bool CanHandle(const QString &url) override;
    QString Handle(const QString &url) override;

    // The API request for `url`: public_key and path, each with "&", "#", "+" and blanks escaped.
    static QString PublicApiUrl(const QString &url);

    // The address an API answer names: its JSON member "href"; `url` itself when the answer is no
    // JSON. Raises when it is JSON without a text "href".
    static QString HrefFromApiAnswer(const QByteArray &answer, const QString &url);

    // The wait before each probe (tests shorten it).
    int ProbeDelayMs = 300;

protected:
    // The API's answer to `apiUrl`; raises for transfer errors and answers over kMaxAnswerBytes.
    virtual QByteArray AskPublicApi(const QString &apiUrl);
    // One probe of `href`: FRedirectLocation and FTryAgain from the first answer's headers.
    virtual void Probe(const QString &href, int failures);

    bool FTryAgain = false;
    QString FRedirectLocation;
};
