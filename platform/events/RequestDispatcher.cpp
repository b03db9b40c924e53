#include "platform/events/RequestDispatcher.h"

#include "platform/Folders.h"
#include "rtl/Exceptions.h"
#include "rtl/FileLock.h"
#include "rtl/UniqueFd.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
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
// The running instance's answer to each request, the start's confirmation once every one of its
// requests is acknowledged, and the instance's last word on it. A message begins with its length, at
// most kMaxMessage, so its first byte is 0 and never the confirmation.
constexpr char kAck = '\x06';
constexpr char kRefusal = '\x15';
constexpr char kConfirm = '\x05';
constexpr char kTaken = '\x06';
// Starts of the earlier hand-over confirmed with this byte and never waited for the last word.
constexpr char kEarlierConfirm = '\x06';
// A start confirms only while the running instance surely still waits for it: the instance's exchange
// limit counts from its taking the connection, which comes after the start made it.
constexpr int kConfirmMarginMs = 1000;
constexpr int kAnswerWaitMs = RequestDispatcher::kExchangeLimitMs - kConfirmMarginMs;
std::atomic<int> g_answerWaitMs{kAnswerWaitMs};
// Longer than a start that hands over or starts listening ever takes.
constexpr int kTurnTimeoutMs = 15000;
constexpr int kTurnRetryMs = 10;
// Starts that wait for the running instance to take their connection.
constexpr int kBacklog = 50;
// What the running instance reads of a connection in one turn of its event loop.
constexpr qsizetype kReadChunk = 16 * 1024;
// How soon a running instance out of descriptors looks at its queue of connections again.
constexpr int kAcceptRetryMs = 100;
// Answers a start has not read: one that sends and never reads is cut off here.
constexpr qsizetype kMaxUnsentAnswers = 4096;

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

// Whether the process at the other end of the local socket `fd` runs as this user.
bool peerIsThisUser(int fd)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

// A connection to the instance of this user listening at `path`; none when nobody listens there, or
// what is there is no socket of this user's (a folder, a file, a link, another user's socket). A
// running instance whose queue of connections is full is tried until the time-out.
UniqueFd connectTo(const QByteArray &path)
{
    struct stat st;
    if (!fitsSocketAddress(path) || ::lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        st.st_uid != ::geteuid())
        return {};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return {};
    const sockaddr_un address = socketAddress(path);
    const QDeadlineTimer deadline(kConnectTimeoutMs);
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            break;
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
        break;
    }
    return peerIsThisUser(fd.get()) ? std::move(fd) : UniqueFd();
}

// Reads the answers of the running instance from `fd` until `enough` says so, the connection ends or
// fails, or `deadline` passes; false then. `enough` is given each byte read and says whether the
// reading is over (true) or goes on (nullopt); `send` is what is still to go out meanwhile.
bool exchange(int fd, QByteArray send, const QDeadlineTimer &deadline,
              const std::function<std::optional<bool>(char)> &enough)
{
    qsizetype sent = 0;
    for (;;) {
        const bool sending = sent < send.size();
        pollfd p = {fd, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        if (sending && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = ::send(fd, send.constData() + sent, size_t(send.size() - sent), MSG_NOSIGNAL);
            if (put > 0)
                sent += put;
            else if (put < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
        }
        if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
            char reply[256];
            const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                return false;
            for (ssize_t i = 0; i < got; ++i)
                if (const std::optional<bool> over = enough(reply[i]))
                    return *over;
        }
    }
}

// Sends the requests over `fd` and reads the answers until every request is acknowledged, one is
// refused, the running instance drops the connection or the wait ends; then, while the instance
// surely still waits (the connection was made just before), confirms and waits for the last word.
// True when the running instance took them.
bool handOver(int fd, const QStringList &requests)
{
    const QDeadlineTimer confirmBy(kAnswerWaitMs);
    QByteArray out;
    for (const QString &r : requests)
        out += encodeMessage(r);
    qsizetype acknowledged = 0;
    const QDeadlineTimer answersBy(std::min(g_answerWaitMs.load(), remainingMs(confirmBy)));
    const bool allAcknowledged = exchange(fd, out, answersBy, [&](char answer) -> std::optional<bool> {
        if (answer == kRefusal)
            return false;
        if (answer == kAck && ++acknowledged == requests.size())
            return true;
        return std::nullopt;
    });
    if (!allAcknowledged || confirmBy.hasExpired())
        return false;
    // The instance answers at once. Its exchange limit counts from its taking the connection, before
    // it acknowledged anything: it has closed the connection by the time this wait ends, and a start
    // that gives up then was surely not taken.
    const QDeadlineTimer lastWordBy(RequestDispatcher::kExchangeLimitMs);
    return exchange(fd, QByteArray(1, kConfirm), lastWordBy, [](char answer) -> std::optional<bool> {
        if (answer == kTaken)
            return true;
        if (answer == kRefusal)
            return false;
        return std::nullopt;
    });
}

// Starts take turns: an advisory lock on the file `path`, held while the returned descriptor is open,
// waited for up to kTurnTimeoutMs. Whatever stands in the way (a folder or a link at that name, a
// file system without locks) only costs the turn: the start goes on without it.
UniqueFd takeTurn(const QByteArray &path)
{
    UniqueFd fd(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const QDeadlineTimer deadline(kTurnTimeoutMs);
    while (!TryLockFile(fd.get(), LOCK_EX)) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired())
            return {};
        ::poll(nullptr, 0, std::min(kTurnRetryMs, remainingMs(deadline)));
    }
    return fd;
}

// A new folder for the socket when no folder of a fixed name will do: later starts won't find it.
QString lastResortServerName()
{
    const QString fresh = NewPrivateFolder(QStringLiteral("/tmp/velcrest-%1-").arg(::getuid()));
    return fresh.isEmpty() ? QString() : fresh + QLatin1Char('/') + kSocketName;
}

} // namespace

// Takes the connections of later starts, reads their requests and answers each one as soon as it is
// read, on a thread of its own: a start is answered at once even while the owner's event loop is
// busy. The owner decides the answers (RequestDispatcher::admit, RequestDispatcher::take). A connection
// lives kExchangeLimitMs at most; at most kMaxConnections are served at a time, and a newer one takes
// the place of the one idle longest: none holds anything the owner waits for.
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
    // so do the connections: a start that has not been told its requests are taken keeps them.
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
        // Answers the socket has not taken yet.
        QByteArray answers;
        QDeadlineTimer deadline;
        // When the start last sent something.
        std::chrono::steady_clock::time_point heard;
        // The last request acknowledged that is to be delivered once taken.
        QString last;
        // Refused or answered for good: closed once its answers are out.
        bool done = false;
        bool closed = false;
    };

    void run()
    {
        std::vector<pollfd> polled;
        QDeadlineTimer acceptPause; // forever: accepting
        acceptPause.setRemainingTime(-1);
        while (!m_stop.load()) {
            const bool paused = !acceptPause.isForever() && !acceptPause.hasExpired();
            QDeadlineTimer next = paused ? acceptPause : QDeadlineTimer(QDeadlineTimer::Forever);
            polled.clear();
            polled.push_back({m_wake.get(), POLLIN, 0});
            polled.push_back({paused ? -1 : m_listener.get(), POLLIN, 0});
            for (const auto &c : m_connections) {
                polled.push_back({c->fd.get(), short(POLLIN | (c->answers.isEmpty() ? 0 : POLLOUT)), 0});
                next = std::min(next, c->deadline);
            }
            const int timeout = next.isForever() ? -1 : remainingMs(next) + 1;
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
                // Past its limit a start has given up: what it sent since counts for nothing.
                if (c.deadline.hasExpired())
                    finish(c);
                if ((revents & POLLOUT) && !c.closed)
                    sendAnswers(c);
                if ((revents & (POLLIN | POLLERR | POLLHUP)) && !c.closed)
                    readFrom(c);
            }
            std::erase_if(m_connections, [](const std::unique_ptr<Connection> &c) { return c->closed; });
            if (!paused && (polled[1].revents & POLLIN))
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
            // The socket's folder is this user's alone; root's processes may still reach it.
            if (!peerIsThisUser(accepted.get()))
                continue;
            // At the limit, the connection idle longest makes room: whatever it was acknowledged was
            // never taken, and its start runs it itself.
            if (m_connections.size() >= size_t(kMaxConnections)) {
                const auto idlest =
                    std::min_element(m_connections.begin(), m_connections.end(),
                                     [](const auto &a, const auto &b) { return a->heard < b->heard; });
                finish(**idlest);
                m_connections.erase(idlest);
            }
            auto c = std::make_unique<Connection>();
            c->fd = std::move(accepted);
            c->deadline.setRemainingTime(kExchangeLimitMs);
            c->heard = std::chrono::steady_clock::now();
            m_connections.push_back(std::move(c));
        }
    }

    // One bounded read and what it completes.
    void readFrom(Connection &c)
    {
        char chunk[kReadChunk];
        ssize_t got;
        do
            got = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
        while (got < 0 && errno == EINTR);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            // The start hung up, or the connection failed.
            finish(c);
            return;
        }
        if (c.done)
            return; // what follows the exchange is of no interest
        c.heard = std::chrono::steady_clock::now();
        c.buffer.append(chunk, got);
        qsizetype at = 0;
        bool broken = false;
        while (!c.done && c.buffer.size() > at) {
            const char first = c.buffer.at(at);
            if (first == kConfirm || first == kEarlierConfirm) {
                confirm(c);
                break;
            }
            if (c.buffer.size() - at < 4)
                break;
            const quint32 length = qFromBigEndian<quint32>(c.buffer.constData() + at);
            if (length > quint32(kMaxMessage)) {
                broken = true;
                break;
            }
            if (c.buffer.size() - at - 4 < qsizetype(length))
                break;
            answer(c, QString::fromUtf8(c.buffer.constData() + at + 4, qsizetype(length)));
            at += 4 + qsizetype(length);
        }
        c.buffer.remove(0, at);
        if (c.done)
            c.buffer.clear();
        if (c.closed)
            return;
        sendAnswers(c);
        if (broken || c.answers.size() > kMaxUnsentAnswers)
            finish(c);
    }

    void answer(Connection &c, const QString &argument)
    {
        if (!m_owner.admit()) {
            c.answers += kRefusal;
            c.done = true;
            return;
        }
        c.answers += kAck;
        if (ClassifyRequest(argument).kind != RequestKind::Ignored)
            c.last = argument;
    }

    // The start has every request acknowledged: they are taken, and it is told so, only while the
    // owner still takes requests, and only when the answer reaches the start's socket. A start that
    // is not told keeps them.
    void confirm(Connection &c)
    {
        c.done = true;
        // Past its limit a start has given up (late only when this thread was held up).
        if (c.deadline.hasExpired()) {
            finish(c);
            return;
        }
        bool told = false;
        const bool taken = m_owner.take(std::exchange(c.last, QString()), [&] {
            told = true;
            c.answers += kTaken;
            return flush(c) && c.answers.isEmpty();
        });
        if (!taken && told)
            finish(c); // the answer did not go: the start, which reads none, is left to find the end
        else if (!taken)
            c.answers += kRefusal;
    }

    // Closes the connection; requests not taken stay with their start.
    void finish(Connection &c)
    {
        c.closed = true;
        c.fd = UniqueFd();
    }

    // Sends what the socket takes now; false when the connection failed.
    bool flush(Connection &c)
    {
        while (!c.answers.isEmpty()) {
            const ssize_t put = ::send(c.fd.get(), c.answers.constData(), size_t(c.answers.size()),
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0)
                c.answers.remove(0, put);
            else if (put < 0 && errno == EINTR)
                continue;
            else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true; // the rest goes once the start has read what its socket holds
            else
                return false;
        }
        return true;
    }

    void sendAnswers(Connection &c)
    {
        if (!flush(c) || (c.done && c.answers.isEmpty()))
            finish(c);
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
    g_answerWaitMs.store(ms > 0 ? std::min(ms, kAnswerWaitMs) : kAnswerWaitMs);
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
    const QString fresh = lastResortServerName();
    if (fresh.isEmpty())
        throw Exception(QStringLiteral("Cannot create a private folder for %1. %2")
                            .arg(kSocketName, SysErrorMessage(errno)));
    return fresh;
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
    const UniqueFd turn = takeTurn(QFile::encodeName(m_serverName + QStringLiteral(".lock")));

    // The requests count as handed over once the running instance has said it took them; a start
    // without arguments sends an empty request, which is taken and then dropped. A start that is
    // refused (the instance is about to start a player or to end) or not answered keeps them all,
    // and listens itself.
    if (const UniqueFd client = connectTo(QFile::encodeName(m_serverName)); client.valid()) {
        if (handOver(client.get(), absolute.isEmpty() ? QStringList{QString()} : absolute))
            return StartResult::Forwarded;
    }

    // This start's own requests come before any a later start hands over.
    m_pending += absolute;
    if (!listen()) {
        // Something at the name that this instance cannot replace (a folder, say), or a folder it
        // cannot write in: it listens in a new folder of its own, and later starts won't find it.
        const int error = errno;
        const QString fresh = lastResortServerName();
        if (fresh.isEmpty())
            throw Exception(QStringLiteral("Cannot listen for requests at %1: %2")
                                .arg(m_serverName, SysErrorMessage(error)));
        std::fprintf(
            stderr, "%s\n",
            qPrintable(QStringLiteral("Cannot listen for requests at %1 (%2): later starts will open "
                                      "their files in programs of their own")
                           .arg(m_serverName, SysErrorMessage(error))));
        m_serverName = fresh;
        m_ownFolder = QFileInfo(fresh).path();
        if (!listen())
            throw Exception(QStringLiteral("Cannot listen for requests at %1: %2")
                                .arg(m_serverName, SysErrorMessage(errno)));
    }
    // However the program ends, later starts no longer wait for it, and every request it has
    // taken is delivered first.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            StopListening();
            if (m_installed)
                deliverPending();
        });
    return StartResult::Primary;
}

bool RequestDispatcher::listen()
{
    const QByteArray path = QFile::encodeName(m_serverName);
    // The socket is made in a new folder of its own beside its place, closed to others and
    // listening before it takes its name, so a start never finds it half made. Nobody of this user
    // answered, so a socket, file or link already at that name is stale (left by an instance that
    // ended abnormally, say): the new one replaces it. A folder there stays as it is.
    const qsizetype slash = path.lastIndexOf('/');
    QByteArray scratch = (slash < 0 ? QByteArray(".") : path.left(slash)) + "/.XXXXXX";
    if (!fitsSocketAddress(path) || !fitsSocketAddress(scratch + "/s")) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (!::mkdtemp(scratch.data()))
        return false;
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
    if (error != 0) {
        errno = error;
        return false;
    }

    m_socketDevice = quint64(st.st_dev);
    m_socketInode = quint64(st.st_ino);
    try {
        m_reader = std::make_unique<Reader>(*this, std::move(listener));
    } catch (...) {
        ::unlink(path.constData());
        throw;
    }
    return true;
}

bool RequestDispatcher::admit()
{
    std::lock_guard guard(m_heldLock);
    return !m_refusing && !(m_ending && m_ending());
}

bool RequestDispatcher::take(QString request, const std::function<bool()> &answer)
{
    bool first = false;
    {
        std::lock_guard guard(m_heldLock);
        if (m_refusing || (m_ending && m_ending()) || !answer())
            return false;
        if (!request.isEmpty()) {
            // A later request replaces one that still waits, as it would replace its run.
            first = !m_held;
            m_held = std::move(request);
        }
    }
    if (first)
        QMetaObject::invokeMethod(this, &RequestDispatcher::takeHeld, Qt::QueuedConnection);
    return true;
}

bool RequestDispatcher::StopTaking()
{
    std::unique_lock guard(m_heldLock);
    if (m_stopped || !m_reader)
        return true;
    if (m_held || !m_pending.isEmpty()) {
        guard.unlock();
        if (m_installed)
            QTimer::singleShot(0, this, &RequestDispatcher::deliverPending);
        return false;
    }
    // Starts that were acknowledged and have yet to confirm are refused when they do.
    m_refusing = true;
    return true;
}

void RequestDispatcher::ResumeTaking()
{
    std::lock_guard guard(m_heldLock);
    if (!m_stopped)
        m_refusing = false;
}

void RequestDispatcher::RefuseWhile(std::function<bool()> ending)
{
    std::lock_guard guard(m_heldLock);
    m_ending = std::move(ending);
}

void RequestDispatcher::StopListening()
{
    if (!m_reader)
        return;
    {
        std::lock_guard guard(m_heldLock);
        m_refusing = true;
        m_stopped = true;
    }
    // The socket file goes first, so a start that follows no longer finds this instance; a socket
    // that a later instance has put in its place stays.
    const QByteArray path = QFile::encodeName(m_serverName);
    struct stat st;
    if (::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && quint64(st.st_dev) == m_socketDevice &&
        quint64(st.st_ino) == m_socketInode)
        ::unlink(path.constData());
    // Connections still waiting in the queue are refused when the socket closes, and starts not told
    // their requests were taken see the connection drop. A request taken is delivered from the event
    // loop as before (never from inside this call).
    m_reader.reset();
    if (!m_ownFolder.isEmpty())
        ::rmdir(QFile::encodeName(m_ownFolder).constData());
}

void RequestDispatcher::takeHeld()
{
    // Before the window exists the request stays held, where a later one replaces it.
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
    // This instance's own requests first, then the one a later start handed over.
    for (;;) {
        QString next;
        if (!m_pending.isEmpty()) {
            next = m_pending.takeFirst();
        } else {
            std::lock_guard guard(m_heldLock);
            if (!m_held)
                return;
            next = *std::exchange(m_held, std::nullopt);
        }
        deliver(next);
    }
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
