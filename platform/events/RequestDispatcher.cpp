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
#include <chrono>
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
// The answers of the running instance to each request, and the start's confirmation once every one of
// its requests is acknowledged. A message begins with its length, at most kMaxMessage, so its first
// byte is 0 and never the confirmation.
constexpr char kAck = '\x06';
constexpr char kRefusal = '\x15';
constexpr char kConfirm = '\x06';
// A start confirms only while the running instance surely still waits for it: the instance's exchange
// limit counts from its taking the connection, which comes after the start made it.
constexpr int kConfirmMarginMs = 1000;
constexpr int kAnswerWaitMs = RequestDispatcher::kExchangeLimitMs - kConfirmMarginMs;
std::atomic<int> g_answerWaitMs{kAnswerWaitMs};
// Longer than a start that hands over or starts listening ever takes.
constexpr int kTurnTimeoutMs = 15000;
// Starts that wait for the running instance to take their connection.
constexpr int kBacklog = 50;
// What the running instance reads of a connection in one turn of its event loop.
constexpr qsizetype kReadChunk = 16 * 1024;
// How soon a running instance out of descriptors looks at its queue of connections again.
constexpr int kAcceptRetryMs = 100;
// Answers a start has not read: one that sends and never reads is cut off here.
constexpr qsizetype kMaxUnsentAnswers = 4096;
// How long StopTaking waits for starts that were acknowledged to confirm: past the exchange limit the
// reader has settled them all.
constexpr int kSettleWaitMs = RequestDispatcher::kExchangeLimitMs + 1000;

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

// Sends the requests over `fd` and reads the answers until every request is acknowledged, one is
// refused, the running instance drops the connection or the wait ends; then confirms, while
// `confirmBy` has not passed. True when the running instance took them all.
bool handOver(int fd, const QStringList &requests, const QDeadlineTimer &confirmBy)
{
    QByteArray out;
    for (const QString &r : requests)
        out += encodeMessage(r);
    qsizetype sent = 0;
    bool sending = true;
    qsizetype acknowledged = 0;
    const QDeadlineTimer deadline(std::min(g_answerWaitMs.load(), remainingMs(confirmBy)));
    while (acknowledged < requests.size()) {
        pollfd p = {fd, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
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
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                return false;
            for (ssize_t i = 0; i < got; ++i) {
                if (reply[i] == kRefusal)
                    return false;
                if (reply[i] == kAck)
                    ++acknowledged;
            }
        }
    }
    if (confirmBy.hasExpired())
        return false;
    ssize_t put;
    do
        put = ::send(fd, &kConfirm, 1, MSG_NOSIGNAL);
    while (put < 0 && errno == EINTR);
    return put == 1;
}

} // namespace

// Takes the connections of later starts, reads their requests and answers each one as soon as it is
// read, on a thread of its own: a start is answered at once even while the owner's event loop is
// busy. The owner decides the answer (RequestDispatcher::admit) and is given what a start confirmed
// (RequestDispatcher::settle). A connection lives kExchangeLimitMs at most; at most kMaxConnections are
// served at a time, and a newer one takes the place of the oldest that holds no acknowledged request.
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
    // so do the connections: a start that has not confirmed keeps its requests.
    ~Reader()
    {
        m_stop.store(true);
        const uint64_t one = 1;
        while (::write(m_wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        m_thread.join();
        for (const auto &c : m_connections)
            finish(*c);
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
        // Requests were acknowledged: a request to deliver among them (the last one) waits for the
        // start's confirmation, and the owner counts the connection until it is settled.
        bool counted = false;
        QString last;
        // Refused or confirmed: closed once its answers are out.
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
            // At the limit with every connection waiting for its start's confirmation, the next
            // connection waits until one of them ends (within the exchange limit).
            const bool accepting = !paused && (m_connections.size() < size_t(kMaxConnections) ||
                                               evictable() != m_connections.end());
            QDeadlineTimer next = paused ? acceptPause : QDeadlineTimer(QDeadlineTimer::Forever);
            polled.clear();
            polled.push_back({m_wake.get(), POLLIN, 0});
            polled.push_back({accepting ? m_listener.get() : -1, POLLIN, 0});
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
                if ((revents & POLLOUT) && !c.closed)
                    sendAnswers(c);
                if ((revents & (POLLIN | POLLERR | POLLHUP)) && !c.closed)
                    readFrom(c);
                if (!c.closed && c.deadline.hasExpired()) {
                    // What came just in time counts: a start confirms well before the limit.
                    while (!c.closed && !c.done && readFrom(c)) {
                    }
                    finish(c);
                }
            }
            std::erase_if(m_connections, [](const std::unique_ptr<Connection> &c) { return c->closed; });
            if (accepting && (polled[1].revents & POLLIN))
                accept(acceptPause);
        }
    }

    // The oldest connection that may be closed to make room: one without acknowledged requests.
    std::vector<std::unique_ptr<Connection>>::iterator evictable()
    {
        return std::find_if(m_connections.begin(), m_connections.end(),
                            [](const std::unique_ptr<Connection> &c) { return !c->counted; });
    }

    void accept(QDeadlineTimer &acceptPause)
    {
        for (;;) {
            if (m_connections.size() >= size_t(kMaxConnections)) {
                const auto oldest = evictable();
                if (oldest == m_connections.end())
                    return;
                finish(**oldest);
                m_connections.erase(oldest);
            }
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
            c->deadline.setRemainingTime(kExchangeLimitMs);
            m_connections.push_back(std::move(c));
        }
    }

    // One bounded read and what it completes; false when nothing more is to be read now.
    bool readFrom(Connection &c)
    {
        char chunk[kReadChunk];
        ssize_t got;
        do
            got = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
        while (got < 0 && errno == EINTR);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (got <= 0) {
            // The start hung up (without confirming, or after it), or the connection failed.
            finish(c);
            return false;
        }
        if (c.done)
            return true; // what follows the exchange is of no interest
        c.buffer.append(chunk, got);
        qsizetype at = 0;
        bool broken = false;
        while (!c.done && c.buffer.size() > at) {
            if (c.buffer.at(at) == kConfirm) {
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
        sendAnswers(c);
        if (broken || c.answers.size() > kMaxUnsentAnswers)
            finish(c);
        return !c.closed;
    }

    void answer(Connection &c, const QString &argument)
    {
        const bool toDeliver = ClassifyRequest(argument).kind != RequestKind::Ignored;
        if (!m_owner.admit(toDeliver && !c.counted)) {
            c.answers += kRefusal;
            // What it acknowledged before goes back to the start with the rest.
            settle(c, false);
            c.done = true;
            return;
        }
        c.answers += kAck;
        if (toDeliver) {
            c.counted = true;
            c.last = argument;
        }
    }

    void confirm(Connection &c)
    {
        settle(c, true);
        c.done = true;
    }

    void settle(Connection &c, bool confirmed)
    {
        if (!c.counted)
            return;
        c.counted = false;
        m_owner.settle(confirmed ? std::optional<QString>(std::exchange(c.last, QString())) : std::nullopt);
    }

    // Closes the connection; requests acknowledged and not confirmed stay with their start.
    void finish(Connection &c)
    {
        if (c.closed)
            return;
        settle(c, false);
        c.closed = true;
        c.fd = UniqueFd();
    }

    void sendAnswers(Connection &c)
    {
        while (!c.answers.isEmpty()) {
            const ssize_t put = ::send(c.fd.get(), c.answers.constData(), size_t(c.answers.size()),
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0)
                c.answers.remove(0, put);
            else if (put < 0 && errno == EINTR)
                continue;
            else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return; // the rest goes once the start has read what its socket holds
            else {
                finish(c);
                return;
            }
        }
        if (c.done)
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

    // The requests count as handed over once the running instance has acknowledged each and has been
    // told so in time; a start without arguments sends an empty request, which is acknowledged and
    // then dropped. A start that is refused (the instance is about to start a player or to end) or not
    // answered keeps them all, and listens itself.
    if (const UniqueFd client = connectTo(QFile::encodeName(m_serverName)); client.valid()) {
        const QDeadlineTimer confirmBy(kAnswerWaitMs);
        if (handOver(client.get(), absolute.isEmpty() ? QStringList{QString()} : absolute, confirmBy))
            return StartResult::Forwarded;
    }

    // This start's own requests come before any a later start hands over.
    m_pending += absolute;
    listen();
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

bool RequestDispatcher::admit(bool counts)
{
    std::lock_guard guard(m_heldLock);
    if (m_refusing || (m_ending && m_ending()))
        return false;
    if (counts)
        ++m_unconfirmed;
    return true;
}

void RequestDispatcher::settle(std::optional<QString> confirmed)
{
    bool first = false;
    {
        std::lock_guard guard(m_heldLock);
        --m_unconfirmed;
        if (confirmed) {
            // A later request replaces one that still waits, as it would replace its run.
            first = !m_held;
            m_held = std::move(confirmed);
        }
    }
    m_settled.notify_all();
    if (first)
        QMetaObject::invokeMethod(this, &RequestDispatcher::takeHeld, Qt::QueuedConnection);
}

void RequestDispatcher::refuseAndSettle(std::unique_lock<std::mutex> &guard)
{
    m_refusing = true;
    // A start that was acknowledged confirms at once; one that doesn't is cut off at the exchange
    // limit, so this wait ends.
    m_settled.wait_for(guard, std::chrono::milliseconds(kSettleWaitMs),
                       [this] { return m_unconfirmed == 0; });
}

bool RequestDispatcher::StopTaking()
{
    std::unique_lock guard(m_heldLock);
    if (m_stopped || !m_reader)
        return true;
    refuseAndSettle(guard);
    if (m_held || !m_pending.isEmpty() || std::exchange(m_takenWhileEnding, false)) {
        m_refusing = false;
        guard.unlock();
        if (m_installed)
            QTimer::singleShot(0, this, &RequestDispatcher::deliverPending);
        return false;
    }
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
        std::unique_lock guard(m_heldLock);
        refuseAndSettle(guard);
        m_stopped = true;
    }
    // The socket file goes first, so a start that follows no longer finds this instance; a socket
    // that a later instance has put in its place stays.
    const QByteArray path = QFile::encodeName(m_serverName);
    struct stat st;
    if (::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && quint64(st.st_dev) == m_socketDevice &&
        quint64(st.st_ino) == m_socketInode)
        ::unlink(path.constData());
    // Connections still waiting in the queue are refused when the socket closes; requests not
    // confirmed stay with their starts, which see the connection drop. A confirmed request is
    // delivered from the event loop as before (never from inside this call).
    m_reader.reset();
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
            // Acknowledged before the request to end came (it would have been refused after).
            if (m_ending && m_ending())
                m_takenWhileEnding = true;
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
