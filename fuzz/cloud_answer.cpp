// Answers of the cloud storage API: the address an answer names is its JSON "href" when that is an
// http or https address, the link itself for an answer that is no JSON, and a plain error for JSON
// without such an "href"; nothing else. The
// API request of any link is the API's address with the link in two query values that hold no
// character that would end them ("&", "#", "+" or a blank).

#include "fuzz/FuzzSupport.h"
#include "net/vcYaDiskUrlGateUnit.h"
#include "rtl/Exceptions.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    if (size > static_cast<size_t>(TYaDiskUrlGate::kMaxAnswerBytes))
        return 0; // larger answers are refused before they are parsed
    const QByteArray answer = fuzz::Bytes(data, size);
    const QString link = QStringLiteral("https://yadi.sk/d/seed");

    // What the answer names, read on its own.
    const nlohmann::json json =
        nlohmann::json::parse(answer.constData(), answer.constData() + answer.size(), nullptr, false);
    enum { Link, Href, Error } expect = Link;
    QString href;
    if (!json.is_discarded()) {
        expect = Error;
        if (json.is_object() && json.contains("href") && json["href"].is_string()) {
            href = QString::fromStdString(json["href"].get<std::string>());
            // Only a web address is handed on; any other scheme is no address of the file.
            const QString scheme = href.trimmed().section(QLatin1Char(':'), 0, 0).toLower();
            const bool web = href.trimmed().mid(scheme.size()).startsWith(QLatin1String("://")) &&
                             (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
            if (web)
                expect = Href;
        }
    }
    try {
        const QString got = TYaDiskUrlGate::HrefFromApiAnswer(answer, link);
        FUZZ_CHECK(expect != Error);
        FUZZ_CHECK(got == (expect == Href ? href : link));
    } catch (const Exception &e) {
        FUZZ_CHECK(expect == Error);
        FUZZ_CHECK(!e.Message().isEmpty());
    }

    // The API request of any link.
    const QString api = TYaDiskUrlGate::PublicApiUrl(fuzz::Utf16(data, size));
    const QString prefix =
        QStringLiteral("https://cloud-api.yandex.net/v1/disk/public/resources/download?public_key=");
    FUZZ_CHECK(api.startsWith(prefix));
    const QString query = api.mid(prefix.size());
    FUZZ_CHECK(query.count(QLatin1Char('&')) == 1 && query.contains(QLatin1String("&path=")));
    for (QChar c : {QLatin1Char('#'), QLatin1Char('+'), QLatin1Char(' ')})
        FUZZ_CHECK(!query.contains(c));
    return 0;
}
