// What reaches Lumvid from outside as requests: arguments, and the bytes a later start sends the
// running instance over its socket. Input: one argument (UTF-8) up to the first NUL, then the bytes a
// start sends. An argument is a link exactly when it starts with "velcrest:", with its whole text; a
// file is an absolute path that classifies again as the same file (a later start hands the path on);
// a relative path is the cleaned path inside the working folder unless it climbs out with "..". Of the
// bytes, each whole message (4-byte big-endian length, UTF-8 text) up to the first too long one or
// the first confirmation byte (a start's, or an earlier start's) is acknowledged; a too long one ends
// the connection. When the bytes end with a whole message the start confirms. A confirmation is
// answered once more, as taken, and ends the exchange. Only a confirmed exchange delivers, and then
// only its last request that classifies as a file or a link; the instance keeps listening either way.

#include "fuzz/FuzzSupport.h"
#include "platform/events/RequestDispatcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>

#include <memory>

using platform::ClassifyRequest;
using platform::Request;
using platform::RequestDispatcher;
using platform::RequestKind;

namespace {
struct Instance
{
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<RequestDispatcher> dispatcher;
    QStringList delivered; // "F:path" or "U:link"
};

Instance &instance()
{
    static Instance *running = [] {
        static int argc = 1;
        static char name[] = "request_dispatch";
        static char *argv[] = {name, nullptr};
        auto *in = new Instance;
        in->app = std::make_unique<QCoreApplication>(argc, argv);
        in->dispatcher = std::make_unique<RequestDispatcher>(fuzz::Home() + QStringLiteral("/lumvid.socket"));
        if (in->dispatcher->Start({}) != RequestDispatcher::StartResult::Primary)
            std::abort();
        in->dispatcher->Install([in](const QString &path) { in->delivered << QStringLiteral("F:") + path; },
                                [in](const QString &url) { in->delivered << QStringLiteral("U:") + url; });
        return in;
    }();
    return *running;
}

QString expectedDelivery(const QString &argument)
{
    const Request r = ClassifyRequest(argument);
    switch (r.kind) {
    case RequestKind::File:
        return QStringLiteral("F:") + r.text;
    case RequestKind::Url:
        return QStringLiteral("U:") + r.text;
    case RequestKind::Ignored:
        break;
    }
    return QString();
}

void checkArgument(const QString &argument)
{
    const QString folder = QStringLiteral("/work/folder");
    const Request r = ClassifyRequest(argument, folder);
    const bool link = argument.startsWith(QLatin1String("velcrest:"), Qt::CaseInsensitive);
    FUZZ_CHECK((r.kind == RequestKind::Url) == link);
    if (link)
        FUZZ_CHECK(r.text == argument);
    if (r.kind == RequestKind::Ignored)
        FUZZ_CHECK(r.text.isEmpty());
    if (r.kind != RequestKind::File)
        return;
    FUZZ_CHECK(r.text.startsWith(QLatin1Char('/')));
    const Request again = ClassifyRequest(r.text, QStringLiteral("/elsewhere"));
    FUZZ_CHECK(again.kind == RequestKind::File && again.text == r.text);
    const bool absolute = argument.startsWith(QLatin1Char('/')) ||
                          argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
    if (!absolute && !argument.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        FUZZ_CHECK(r.text.startsWith(folder + QLatin1Char('/')) || r.text == folder);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QByteArray bytes = fuzz::Bytes(data, size);
    const qsizetype cut = bytes.indexOf('\0');
    checkArgument(QString::fromUtf8(cut < 0 ? bytes : bytes.left(cut)));
    if (cut < 0)
        return 0;
    const QByteArray stream = bytes.mid(cut + 1);

    // The messages, read on their own.
    constexpr char kConfirm = '\x05';
    constexpr char kEarlierConfirm = '\x06';
    constexpr char kAck = '\x06';
    int whole = 0;
    bool tooLong = false;
    bool confirmed = false;
    qsizetype at = 0;
    QString last;
    while (at < stream.size()) {
        if (stream[at] == kConfirm || stream[at] == kEarlierConfirm) {
            confirmed = true;
            break;
        }
        if (at + 4 > stream.size())
            break;
        const quint32 length = quint32(uchar(stream[at])) << 24 | quint32(uchar(stream[at + 1])) << 16 |
                               quint32(uchar(stream[at + 2])) << 8 | quint32(uchar(stream[at + 3]));
        if (length > RequestDispatcher::kMaxMessage) {
            tooLong = true;
            break;
        }
        if (stream.size() - at - 4 < qsizetype(length))
            break;
        const QString argument = QString::fromUtf8(stream.mid(at + 4, length));
        ++whole;
        if (const QString d = expectedDelivery(argument); !d.isEmpty())
            last = d;
        at += 4 + length;
    }
    // A start confirms once its messages are all acknowledged.
    const bool confirms = !confirmed && !tooLong && at == stream.size();
    const QStringList expected =
        (confirmed || confirms) && !last.isEmpty() ? QStringList{last} : QStringList{};

    Instance &in = instance();
    in.delivered.clear();
    QLocalSocket client;
    client.connectToServer(in.dispatcher->ServerName());
    FUZZ_CHECK(client.state() == QLocalSocket::ConnectedState || client.waitForConnected(2000));
    client.write(stream);
    client.flush();
    int acks = 0;
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && client.state() == QLocalSocket::ConnectedState && acks < whole) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        acks += int(client.readAll().count(kAck));
    }
    if (confirms) {
        client.write(QByteArray(1, kConfirm));
        client.flush();
    }
    // The instance ends the exchange after a confirmation or a too long message.
    if (confirmed || confirms || tooLong)
        while (!deadline.hasExpired() && client.state() == QLocalSocket::ConnectedState) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            client.waitForDisconnected(20);
        }
    acks += int(client.readAll().count(kAck));
    FUZZ_CHECK(acks == whole + (confirmed || confirms ? 1 : 0));
    if (confirmed || confirms || tooLong)
        FUZZ_CHECK(client.state() != QLocalSocket::ConnectedState);
    client.abort();
    // The delivery comes on the next turns of the loop.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    FUZZ_CHECK(in.delivered == expected);
    return 0;
}
