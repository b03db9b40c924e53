#include "platform/events/RequestDispatcher.h"

#include "platform/Folders.h"
#include "rtl/Exceptions.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

const QString kSocketName = QStringLiteral("lumvid.socket");
constexpr int kConnectTimeoutMs = 2000;
constexpr int kWriteTimeoutMs = 5000;
// The running instance reads requests on its event loop, which may be busy for a while opening a
// file (unpacking a large player build); it drops the connection when it ends instead.
constexpr int kAckTimeoutMs = 60000;
// Sent back for each request, once the running instance holds it.
constexpr char kAck = '\x06';
// Longer than a start that hands over or starts listening ever takes.
constexpr int kTurnTimeoutMs = 15000;

// Room in a local socket's address for its path, with some to spare.
constexpr qsizetype kMaxSocketPath = 100;

// Length-prefixed UTF-8 text: 4 bytes big-endian, then the bytes.
QByteArray encodeMessage(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << quint32(utf8.size());
    message += utf8;
    return message;
}

} // namespace

Request ClassifyRequest(const QString &argument, const QString &workingFolder)
{
    if (argument.isEmpty())
        return {};
    if (argument.startsWith(QLatin1String("velcrest:"), Qt::CaseInsensitive))
        return {RequestKind::Url, argument};
    if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(argument);
        if (!url.isValid() || !url.isLocalFile() ||
            !(url.host().isEmpty() ||
              url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0))
            return {};
        const QString path = url.path(QUrl::FullyDecoded);
        return path.startsWith(QLatin1Char('/')) ? Request{RequestKind::File, path} : Request{};
    }
    // Any other scheme ("https:", "mailto:", ...) is no request.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (scheme.match(argument).hasMatch())
        return {};
    if (argument.startsWith(QLatin1Char('/')))
        return {RequestKind::File, argument};
    const QString base = workingFolder.isEmpty() ? QDir::currentPath() : workingFolder;
    return {RequestKind::File, QDir::cleanPath(base + QLatin1Char('/') + argument)};
}

RequestDispatcher::RequestDispatcher(const QString &serverName, QObject *parent)
    : QObject(parent), m_serverName(serverName.isEmpty() ? DefaultServerName() : serverName)
{
}

RequestDispatcher::~RequestDispatcher() = default;

QString RequestDispatcher::DefaultServerName()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith(QLatin1Char('/')) && IsPrivateFolder(runtime))
        return runtime + QLatin1Char('/') + kSocketName;
    // Later starts must find the socket, so its folder has a fixed name of this user's own. The one
    // in /tmp may be taken by someone else; the one in the home folder may make the path too long.
    const QString shared = QStringLiteral("/tmp/velcrest-%1").arg(::getuid());
    if (UsePrivateFolder(shared))
        return shared + QLatin1Char('/') + kSocketName;
    try {
        const QString caches = CachesFolder();
        const QString own = caches + QStringLiteral("/app.velcrest.lumvid");
        const QString socket = own + QLatin1Char('/') + kSocketName;
        if (QFile::encodeName(socket).size() <= kMaxSocketPath && MakePrivateFolders(caches) &&
            UsePrivateFolder(own))
            return socket;
    } catch (const Exception &) {
        // No home folder: a new folder below.
    }
    // Last of all a new folder: this instance works, though later starts won't find it.
    const QString fresh = NewPrivateFolder(shared + QLatin1Char('-'));
    if (fresh.isEmpty())
        throw Exception(QStringLiteral("Cannot create a private folder for %1. %2")
                            .arg(kSocketName, SysErrorMessage(errno)));
    return fresh + QLatin1Char('/') + kSocketName;
}

RequestDispatcher::StartResult RequestDispatcher::Start(const QStringList &arguments)
{
    // Relative paths mean this process's folder, not the running instance's.
    QStringList absolute;
    for (const QString &a : arguments) {
        const Request r = ClassifyRequest(a);
        absolute.append(
            r.kind == RequestKind::File && !a.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) ? r.text
                                                                                                      : a);
    }

    // Starts take turns: two programs started at once would otherwise both find nobody listening,
    // and the second would remove the first one's socket and listen in its place.
    QLockFile turn(m_serverName + QStringLiteral(".lock"));
    turn.tryLock(kTurnTimeoutMs);

    // Each request counts as handed over once the running instance acknowledges it; a start without
    // arguments sends an empty request, which is acknowledged and then dropped. Whatever isn't
    // acknowledged (the instance is ending) stays with this start, which then listens itself.
    QLocalSocket client;
    client.connectToServer(m_serverName);
    if (client.waitForConnected(kConnectTimeoutMs)) {
        const QStringList requests = absolute.isEmpty() ? QStringList{QString()} : absolute;
        for (const QString &a : requests)
            client.write(encodeMessage(a));
        qsizetype acknowledged = 0;
        QDeadlineTimer deadline(kAckTimeoutMs);
        while (acknowledged < requests.size()) {
            if (client.bytesToWrite() > 0)
                client.waitForBytesWritten(int(qMin<qint64>(deadline.remainingTime(), kWriteTimeoutMs)));
            if (client.bytesAvailable() == 0 && !client.waitForReadyRead(int(deadline.remainingTime())))
                break;
            acknowledged += client.readAll().count(kAck);
        }
        client.abort();
        if (acknowledged >= requests.size())
            return StartResult::Forwarded;
        if (!absolute.isEmpty())
            absolute = absolute.mid(acknowledged);
    }

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName)) {
        // Nobody answered, so a socket file left by an instance that ended abnormally is stale.
        QLocalServer::removeServer(m_serverName);
        if (!m_server->listen(m_serverName))
            throw Exception(QStringLiteral("Cannot listen for requests at %1: %2")
                                .arg(m_serverName, m_server->errorString()));
    }
    connect(m_server, &QLocalServer::newConnection, this, &RequestDispatcher::onNewConnection);
    // However the program ends, later starts no longer wait for it, and every request it has
    // acknowledged is delivered first.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            StopListening();
            if (m_installed)
                deliverPending();
        });
    m_pending += absolute;
    return StartResult::Primary;
}

void RequestDispatcher::StopListening()
{
    if (!m_server || !m_server->isListening())
        return;
    // Closing removes the socket file, so a start that follows no longer finds this instance.
    m_server->close();
    // Requests not acknowledged yet stay with their starts: they see the connection drop.
    for (const QPointer<QLocalSocket> &socket : std::as_const(m_clients))
        if (socket) {
            socket->disconnect(this);
            socket->abort();
        }
    m_clients.clear();
}

void RequestDispatcher::onNewConnection()
{
    m_clients.removeAll(nullptr);
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        m_clients.append(socket);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        auto readMessages = [this, socket, buffer] {
            *buffer += socket->readAll();
            for (;;) {
                if (buffer->size() < 4)
                    return;
                const quint32 length = quint32(uchar((*buffer)[0])) << 24 |
                                       quint32(uchar((*buffer)[1])) << 16 |
                                       quint32(uchar((*buffer)[2])) << 8 | quint32(uchar((*buffer)[3]));
                if (length > kMaxMessage) {
                    socket->abort();
                    buffer->clear();
                    return;
                }
                if (buffer->size() < qsizetype(4 + length))
                    return;
                const QString text = QString::fromUtf8(buffer->mid(4, length));
                buffer->remove(0, 4 + length);
                Dispatch(text);
                // Held now: the start that sent it may end.
                socket->write(&kAck, 1);
                socket->flush();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, readMessages);
        // Bytes that came with the connection itself.
        if (socket->bytesAvailable() > 0)
            readMessages();
    }
}

void RequestDispatcher::Install(OpenFileEvent onOpenFile, OpenURLEvent onOpenUrl)
{
    m_onOpenFile = std::move(onOpenFile);
    m_onOpenUrl = std::move(onOpenUrl);
    m_installed = true;
    QTimer::singleShot(0, this, &RequestDispatcher::deliverPending);
}

void RequestDispatcher::Dispatch(const QString &argument)
{
    m_pending.append(argument);
    if (m_installed)
        QTimer::singleShot(0, this, &RequestDispatcher::deliverPending);
}

void RequestDispatcher::deliverPending()
{
    while (!m_pending.isEmpty())
        deliver(m_pending.takeFirst());
}

void RequestDispatcher::deliver(const QString &argument)
{
    const Request request = ClassifyRequest(argument);
    if (request.kind == RequestKind::Url && m_onOpenUrl)
        m_onOpenUrl(request.text);
    else if (request.kind == RequestKind::File && m_onOpenFile)
        m_onOpenFile(request.text);
}

} // namespace platform
