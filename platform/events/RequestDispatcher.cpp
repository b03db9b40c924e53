#include "platform/events/RequestDispatcher.h"

#include "platform/Folders.h"
#include "rtl/Exceptions.h"
#include "rtl/UniqueFd.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

const QString kSocketName = QStringLiteral("lumvid.socket");
constexpr int kConnectTimeoutMs = 2000;
// A full queue of connections is tried again this often until the time-out.
constexpr int kConnectRetryMs = 10;
// The running instance reads and acknowledges requests on a thread of its own; it drops the
// connection when it ends instead.
constexpr int kAckTimeoutMs = 60000;
std::atomic<int> g_ackTimeoutMs{kAckTimeoutMs};
// Sent back for each request, once the running instance holds it.
constexpr char kAck = '\x06';
// Longer than a start that hands over or starts listening ever takes.
constexpr int kTurnTimeoutMs = 15000;
// Starts that wait for the running instance to take their connection.
constexpr int kBacklog = 50;
// What the running instance reads of a connection in one turn of its event loop.
constexpr qsizetype kReadChunk = 16 * 1024;
// How soon a running instance out of descriptors looks at its queue of connections again.
constexpr int kAcceptRetryMs = 100;

// Room in a local socket's address for its path, with some to spare.
constexpr qsizetype kMaxSocketPath = 100;

// Length-prefixed UTF-8 text: 4 bytes big-endian, then the bytes.
QByteArray encodeMessage(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray message(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(utf8.size()), message.data());
    return message + utf8;
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX));
}

bool fitsSocketAddress(const QByteArray &path)
{
    return !path.isEmpty() && size_t(path.size()) < sizeof(sockaddr_un::sun_path) && !path.contains('\0');
}

sockaddr_un socketAddress(const QByteArray &path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

bool bindTo(int fd, const QByteArray &path)
{
    const sockaddr_un address = socketAddress(path);
    return ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

// A connection to the instance listening at `path`; none when nobody listens there (or what is there
// is no socket). A running instance whose queue of connections is full is tried until the time-out.
UniqueFd connectTo(const QByteArray &path)
{
    if (!fitsSocketAddress(path))
        return {};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return {};
    const sockaddr_un address = socketAddress(path);
    const QDeadlineTimer deadline(kConnectTimeoutMs);
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return fd;
        if (errno == EAGAIN && !deadline.hasExpired()) {
            ::poll(nullptr, 0, std::min(kConnectRetryMs, remainingMs(deadline)));
            continue;
        }
        if (errno != EINPROGRESS && errno != EINTR)
            return {};
        // The connection goes on being made: it is there once the socket can be written to.
        pollfd p = {fd.get(), POLLOUT, 0};
        int ready;
        do
            ready = ::poll(&p, 1, remainingMs(deadline));
        while (ready < 0 && errno == EINTR);
        int error = 0;
        socklen_t size = sizeof error;
        if (ready <= 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return {};
        return fd;
    }
}

// Sends the requests over `fd` and counts the acknowledgements that come back, until all of them
// are in, the running instance drops the connection or the time-out passes. Acknowledgements that
// came before the connection dropped count, also when the rest of the requests could not be sent.
qsizetype handOver(int fd, const QStringList &requests)
{
    QByteArray out;
    for (const QString &r : requests)
        out += encodeMessage(r);
    qsizetype sent = 0;
    bool sending = true;
    qsizetype acknowledged = 0;
    const QDeadlineTimer deadline(g_ackTimeoutMs.load());
    while (acknowledged < requests.size()) {
        pollfd p = {fd, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        if (sending && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = ::send(fd, out.constData() + sent, size_t(out.size() - sent), MSG_NOSIGNAL);
            if (put > 0)
                sending = (sent += put) < out.size();
            else if (put < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                sending = false;
        }
        if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
            char reply[256];
            const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
            if (got > 0)
                acknowledged += std::count(reply, reply + got, kAck);
            else if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                break;
        }
    }
    return acknowledged;
}

} // namespace

// Takes the connections of later starts, reads their requests and acknowledges each one as soon as
// it is read, on a thread of its own: a start is answered at once even while the owner's event loop
// is busy, so it never gives up on an instance that has taken its request. What it reads goes to
// the owner (RequestDispatcher::hold) before its acknowledgement is sent.
class RequestDispatcher::Reader
{
public:
    Reader(RequestDispatcher &owner, UniqueFd listener) : m_owner(owner), m_listener(std::move(listener))
    {
        m_wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!m_wake.valid())
            throw Exception(QStringLiteral("Cannot listen for requests: %1").arg(SysErrorMessage(errno)));
        m_thread = std::thread([this] { run(); });
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    // Ends the thread; then the listening socket closes (starts still in its queue are refused) and
    // so do the connections: a start whose requests were not all read keeps the rest.
    ~Reader()
    {
        m_stop.store(true);
        const uint64_t one = 1;
        while (::write(m_wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }

private:
    struct Connection
    {
        UniqueFd fd;
        // What has come of a message not read whole yet (shorter than the longest message allowed);
        // a read adds at most kReadChunk bytes to it.
        QByteArray buffer;
        // Acknowledgements the socket has not taken yet.
        qsizetype acksOwed = 0;
        bool closed = false;
    };

    void run()
    {
        std::vector<pollfd> polled;
        QDeadlineTimer acceptPause; // forever: accepting
        acceptPause.setRemainingTime(-1);
        while (!m_stop.load()) {
            const bool accepting = acceptPause.isForever() || acceptPause.hasExpired();
            polled.clear();
            polled.push_back({m_wake.get(), POLLIN, 0});
            polled.push_back({accepting ? m_listener.get() : -1, POLLIN, 0});
            for (const auto &c : m_connections)
                polled.push_back({c->fd.get(), short(POLLIN | (c->acksOwed > 0 ? POLLOUT : 0)), 0});
            const int timeout = accepting ? -1 : remainingMs(acceptPause) + 1;
            if (::poll(polled.data(), nfds_t(polled.size()), timeout) < 0) {
                if (errno == EINTR)
                    continue;
                // Nothing to wait with: the queue of starts is left to the socket's close.
                return;
            }
            if (m_stop.load())
                return;
            if (polled[0].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] const ssize_t got = ::read(m_wake.get(), &count, sizeof count);
            }
            // The connections polled are the first ones of the list: accepting appends.
            for (size_t i = 0; i < polled.size() - 2; ++i) {
                Connection &c = *m_connections[i];
                const short revents = polled[i + 2].revents;
                if ((revents & POLLOUT) && !c.closed)
                    sendAcks(c);
                if ((revents & (POLLIN | POLLERR | POLLHUP)) && !c.closed)
                    readFrom(c);
            }
            std::erase_if(m_connections, [](const std::unique_ptr<Connection> &c) { return c->closed; });
            if (accepting && (polled[1].revents & POLLIN))
                accept(acceptPause);
        }
    }

    void accept(QDeadlineTimer &acceptPause)
    {
        for (;;) {
            UniqueFd accepted(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!accepted.valid()) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                // Out of descriptors: the start waits in the queue while this instance looks again a
                // little later, instead of being woken for it at once.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    acceptPause.setRemainingTime(kAcceptRetryMs);
                return;
            }
            auto c = std::make_unique<Connection>();
            c->fd = std::move(accepted);
            m_connections.push_back(std::move(c));
        }
    }

    void readFrom(Connection &c)
    {
        // One bounded read a turn; what is left is read on the next.
        char chunk[kReadChunk];
        ssize_t got;
        do
            got = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
        while (got < 0 && errno == EINTR);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            // The start hung up, or the connection failed.
            sendAcks(c);
            c.closed = true;
            return;
        }
        c.buffer.append(chunk, got);
        qsizetype at = 0;
        bool tooLong = false;
        while (c.buffer.size() - at >= 4) {
            const quint32 length = qFromBigEndian<quint32>(c.buffer.constData() + at);
            if (length > quint32(kMaxMessage)) {
                tooLong = true;
                break;
            }
            if (c.buffer.size() - at - 4 < qsizetype(length))
                break;
            // Held now: the start that sent it may end.
            m_owner.hold(QString::fromUtf8(c.buffer.constData() + at + 4, qsizetype(length)));
            ++c.acksOwed;
            at += 4 + qsizetype(length);
        }
        c.buffer.remove(0, at);
        sendAcks(c);
        if (tooLong)
            c.closed = true;
    }

    void sendAcks(Connection &c)
    {
        static const QByteArray acks(64, kAck);
        while (c.acksOwed > 0) {
            const ssize_t put = ::send(c.fd.get(), acks.constData(), size_t(qMin(c.acksOwed, acks.size())),
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0)
                c.acksOwed -= put;
            else if (put < 0 && errno == EINTR)
                continue;
            else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return; // the rest goes once the start has read what its socket holds
            else {
                c.closed = true;
                return;
            }
        }
    }

    RequestDispatcher &m_owner;
    UniqueFd m_listener;
    UniqueFd m_wake;
    std::atomic<bool> m_stop{false};
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::thread m_thread;
};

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

void RequestDispatcher::SetHandOverWaitMs(int ms)
{
    g_ackTimeoutMs.store(ms > 0 ? ms : kAckTimeoutMs);
}

RequestDispatcher::RequestDispatcher(const QString &serverName, QObject *parent)
    : QObject(parent), m_serverName(serverName.isEmpty() ? DefaultServerName() : serverName)
{
}

RequestDispatcher::~RequestDispatcher()
{
    StopListening();
}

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
    // and the second would take the first one's socket name and listen in its place.
    QLockFile turn(m_serverName + QStringLiteral(".lock"));
    turn.tryLock(kTurnTimeoutMs);

    // Each request counts as handed over once the running instance acknowledges it; a start without
    // arguments sends an empty request, which is acknowledged and then dropped. Whatever isn't
    // acknowledged (the instance is ending) stays with this start, which then listens itself.
    if (const UniqueFd client = connectTo(QFile::encodeName(m_serverName)); client.valid()) {
        const QStringList requests = absolute.isEmpty() ? QStringList{QString()} : absolute;
        const qsizetype acknowledged = handOver(client.get(), requests);
        if (acknowledged >= requests.size())
            return StartResult::Forwarded;
        if (!absolute.isEmpty())
            absolute = absolute.mid(acknowledged);
    }

    // This start's own requests come before any a later start hands over.
    m_pending += absolute;
    listen();
    // However the program ends, later starts no longer wait for it, and every request it has
    // acknowledged is delivered first.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            StopListening();
            if (m_installed)
                deliverPending();
        });
    return StartResult::Primary;
}

void RequestDispatcher::listen()
{
    const QByteArray path = QFile::encodeName(m_serverName);
    const auto fail = [this](int error) {
        throw Exception(
            QStringLiteral("Cannot listen for requests at %1: %2").arg(m_serverName, SysErrorMessage(error)));
    };
    // The socket is made in a new folder of its own beside its place, closed to others and
    // listening before it takes its name, so a start never finds it half made. Nobody answered, so a
    // socket file already at that name is stale (left by an instance that ended abnormally): the
    // new one replaces it.
    const qsizetype slash = path.lastIndexOf('/');
    QByteArray scratch = (slash < 0 ? QByteArray(".") : path.left(slash)) + "/.XXXXXX";
    if (!fitsSocketAddress(path) || !fitsSocketAddress(scratch + "/s"))
        fail(ENAMETOOLONG);
    if (!::mkdtemp(scratch.data()))
        fail(errno);
    const QByteArray made = scratch + "/s";
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    struct stat st = {};
    int error = 0;
    if (!listener.valid() || !bindTo(listener.get(), made) || ::listen(listener.get(), kBacklog) != 0 ||
        ::chmod(made.constData(), S_IRUSR | S_IWUSR) != 0 || ::lstat(made.constData(), &st) != 0 ||
        ::rename(made.constData(), path.constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(made.constData());
    ::rmdir(scratch.constData());
    if (error != 0)
        fail(error);

    m_socketDevice = quint64(st.st_dev);
    m_socketInode = quint64(st.st_ino);
    try {
        m_reader = std::make_unique<Reader>(*this, std::move(listener));
    } catch (...) {
        ::unlink(path.constData());
        throw;
    }
}

void RequestDispatcher::StopListening()
{
    if (!m_reader)
        return;
    // The socket file goes first, so a start that follows no longer finds this instance; a socket
    // that a later instance has put in its place stays.
    const QByteArray path = QFile::encodeName(m_serverName);
    struct stat st;
    if (::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && quint64(st.st_dev) == m_socketDevice &&
        quint64(st.st_ino) == m_socketInode)
        ::unlink(path.constData());
    // Connections still waiting in the queue are refused when the socket closes; requests not read
    // yet stay with their starts, which see the connection drop. Requests read are held, and
    // delivered from the event loop as before (never from inside this call).
    m_reader.reset();
}

void RequestDispatcher::hold(const QString &argument)
{
    bool first;
    {
        std::lock_guard guard(m_heldLock);
        first = m_held.isEmpty();
        m_held.append(argument);
    }
    if (first)
        QMetaObject::invokeMethod(this, &RequestDispatcher::takeHeld, Qt::QueuedConnection);
}

void RequestDispatcher::takeHeld()
{
    QStringList held;
    {
        std::lock_guard guard(m_heldLock);
        held.swap(m_held);
    }
    if (held.isEmpty())
        return;
    m_pending += held;
    if (m_installed)
        deliverPending();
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
    {
        std::lock_guard guard(m_heldLock);
        m_pending += m_held;
        m_held.clear();
    }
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
