#include "platform/events/RequestDispatcher.h"

#include "rtl/Exceptions.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace platform;

namespace {

void ensureApp()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "platform_tests";
        static char *argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

bool processUntil(const std::function<bool()> &done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct Received
{
    QStringList files, urls;
    void install(RequestDispatcher &d)
    {
        d.Install([this](const QString &p) { files << p; }, [this](const QString &u) { urls << u; });
    }
};

// A later start, in a thread of its own while this thread's event loop serves the running instance
// (a start waits for the running instance to acknowledge its requests).
RequestDispatcher::StartResult startAside(const QString &name, const QStringList &arguments,
                                          QStringList *ownRequests = nullptr)
{
    std::atomic<bool> finished{false};
    RequestDispatcher::StartResult result = RequestDispatcher::StartResult::Primary;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        RequestDispatcher d(name);
        try {
            result = d.Start(arguments);
            if (result == RequestDispatcher::StartResult::Primary && ownRequests) {
                Received got;
                got.install(d);
                QDeadlineTimer deadline(2000);
                while (got.files.size() + got.urls.size() < arguments.size() && !deadline.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                *ownRequests = got.files + got.urls;
            }
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
        finished = true;
    }));
    thread->start();
    processUntil([&] { return finished.load(); }, 30000);
    thread->wait();
    return result;
}

QByteArray message(const QString &text)
{
    QByteArray bytes;
    QDataStream(&bytes, QIODevice::WriteOnly) << quint32(text.toUtf8().size());
    return bytes + text.toUtf8();
}

// A start made by hand, speaking the hand-over's bytes itself (blocking, with time-outs).
class RawStart
{
public:
    explicit RawStart(const QString &name)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(name);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawStart() { ::close(m_fd); }
    bool Connected() const { return m_connected; }
    void Send(const QByteArray &bytes)
    {
        ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    }
    // Reads until `count` bytes came, the connection ended or the time is up.
    QByteArray Answers(qsizetype count, int ms = 5000)
    {
        QByteArray got;
        QDeadlineTimer deadline(ms);
        while (got.size() < count && !deadline.hasExpired()) {
            pollfd p = {m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(std::max<qint64>(deadline.remainingTime(), 0))) <= 0)
                break;
            char buffer[256];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }
    // True once the running instance has closed the connection.
    bool Closed(int ms = 5000)
    {
        pollfd p = {m_fd, POLLIN, 0};
        char byte;
        return ::poll(&p, 1, ms) == 1 && ::recv(m_fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

const QByteArray kAck(1, '\x06');
const QByteArray kRefusal(1, '\x15');
const QByteArray kConfirm(1, '\x06');

qsizetype openDescriptors()
{
    return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

QString socketIn(const QString &home)
{
    QDir().mkpath(home + "/run");
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return home + "/run/lumvid.socket";
}

} // namespace

TEST(ClassifyRequest, Table)
{
    struct Case
    {
        QString argument;
        RequestKind kind;
        QString text;
    } cases[] = {
        {"/tmp/a b.vcp", RequestKind::File, "/tmp/a b.vcp"},
        {"file:///tmp/a%20b.vcp", RequestKind::File, "/tmp/a b.vcp"},
        {"FILE://localhost/tmp/x.vcp", RequestKind::File, "/tmp/x.vcp"},
        {"file://otherhost/tmp/x.vcp", RequestKind::Ignored, ""},
        {"VELCREST://h|x.ru/a.vcp", RequestKind::Url, "VELCREST://h|x.ru/a.vcp"},
        {"velcrest:https://disk.example/d/abc", RequestKind::Url, "velcrest:https://disk.example/d/abc"},
        {"https://x.ru/a.vcp", RequestKind::Ignored, ""},
        {"http://x.ru/a.vcp", RequestKind::Ignored, ""},
        {"mailto:a@b.c", RequestKind::Ignored, ""},
        {"", RequestKind::Ignored, ""},
        {"sub/../b.vcp", RequestKind::File, "/work/b.vcp"},
    };
    for (const Case &c : cases) {
        const Request r = ClassifyRequest(c.argument, "/work");
        EXPECT_EQ(int(r.kind), int(c.kind)) << c.argument.toStdString();
        if (c.kind != RequestKind::Ignored) {
            EXPECT_EQ(r.text, c.text) << c.argument.toStdString();
        }
    }
}

TEST(RequestDispatcher, FirstInstanceDeliversItsArgumentsOnceInstalled)
{
    ensureApp();
    TempHome home;
    RequestDispatcher first(socketIn(home.path()));
    ASSERT_EQ(first.Start({"/tmp/own.vcp", "https://ignored.example/", "velcrest://own"}),
              RequestDispatcher::StartResult::Primary);
    Received got;
    processUntil([] { return false; }, 50);
    EXPECT_TRUE(got.files.isEmpty()); // nothing before the window exists
    got.install(first);
    EXPECT_TRUE(got.files.isEmpty()); // delivered from the event loop, not inside Install
    ASSERT_TRUE(processUntil([&] { return !got.urls.isEmpty(); }));
    EXPECT_EQ(got.files, QStringList{"/tmp/own.vcp"});
    EXPECT_EQ(got.urls, QStringList{"velcrest://own"});
}

TEST(RequestDispatcher, LaterStartHandsItsArgumentToTheFirst)
{
    ensureApp();
    TempHome home;
    const QString name = socketIn(home.path());
    RequestDispatcher first(name);
    ASSERT_EQ(first.Start({}), RequestDispatcher::StartResult::Primary);
    Received got;
    got.install(first);

    EXPECT_EQ(startAside(name, {"VELCREST://h|x.ru/a.vcp"}), RequestDispatcher::StartResult::Forwarded);
    ASSERT_TRUE(processUntil([&] { return !got.urls.isEmpty(); }));
    EXPECT_EQ(got.urls, QStringList{"VELCREST://h|x.ru/a.vcp"});

    // A relative path is resolved where it was given, not in the running instance's folder.
    const QString before = QDir::currentPath();
    QDir::setCurrent(home.path());
    EXPECT_EQ(startAside(name, {"x.vcp"}), RequestDispatcher::StartResult::Forwarded);
    QDir::setCurrent(before);
    ASSERT_TRUE(processUntil([&] { return got.files.size() == 1; }));
    // Of several files the last one is opened: each would give way to the next.
    EXPECT_EQ(startAside(name, {"/tmp/gives-way.vcp", "file:///tmp/a%20b.vcp", "https://ignored.example/"}),
              RequestDispatcher::StartResult::Forwarded);
    ASSERT_TRUE(processUntil([&] { return got.files.size() == 2; }));
    processUntil([] { return false; }, 50);
    EXPECT_EQ(got.files, QStringList({home.path() + "/x.vcp", "/tmp/a b.vcp"}));

    // The socket is for this user alone.
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(name).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(RequestDispatcher, OversizedMessagesAreDropped)
{
    ensureApp();
    TempHome home;
    const QString name = socketIn(home.path());
    RequestDispatcher first(name);
    ASSERT_EQ(first.Start({}), RequestDispatcher::StartResult::Primary);
    Received got;
    got.install(first);

    QLocalSocket raw;
    raw.connectToServer(name);
    ASSERT_TRUE(raw.waitForConnected(2000));
    QByteArray message;
    QDataStream(&message, QIODevice::WriteOnly) << quint32(RequestDispatcher::kMaxMessage + 1);
    raw.write(message + QByteArray(1000, 'a'));
    raw.flush();
    processUntil([&] { return raw.state() == QLocalSocket::UnconnectedState; }, 2000);
    EXPECT_EQ(raw.state(), QLocalSocket::UnconnectedState);

    EXPECT_EQ(startAside(name, {"/tmp/after.vcp"}), RequestDispatcher::StartResult::Forwarded);
    ASSERT_TRUE(processUntil([&] { return !got.files.isEmpty(); }));
    EXPECT_EQ(got.files, QStringList{"/tmp/after.vcp"});
    EXPECT_TRUE(got.urls.isEmpty());
}

TEST(RequestDispatcher, MessagesReadInPiecesAndStartsThatHangUpEarly)
{
    ensureApp();
    TempHome home;
    const QString name = socketIn(home.path());
    const qsizetype descriptors = openDescriptors();
    {
        RequestDispatcher first(name);
        ASSERT_EQ(first.Start({}), RequestDispatcher::StartResult::Primary);
        Received got;
        got.install(first);

        // The longest message allowed, then a short one with the confirmation, sent at once: both are
        // read whole and acknowledged, and the later one replaces the earlier.
        const QString longest = "/" + QString(RequestDispatcher::kMaxMessage - 1, 'a');
        {
            RawStart peer(name);
            ASSERT_TRUE(peer.Connected());
            peer.Send(message(longest));
            EXPECT_EQ(peer.Answers(1), kAck);
            peer.Send(message("velcrest://next"));
            EXPECT_EQ(peer.Answers(1), kAck);
            peer.Send(kConfirm);
            EXPECT_TRUE(peer.Closed());
        }
        ASSERT_TRUE(processUntil([&] { return !got.urls.isEmpty(); }));
        EXPECT_EQ(got.urls, QStringList{"velcrest://next"});
        EXPECT_TRUE(got.files.isEmpty());
        {
            RawStart peer(name);
            peer.Send(message(longest));
            EXPECT_EQ(peer.Answers(1), kAck);
            peer.Send(kConfirm);
            EXPECT_TRUE(peer.Closed());
        }
        ASSERT_TRUE(processUntil([&] { return !got.files.isEmpty(); }));
        EXPECT_EQ(got.files, QStringList{longest});

        // Starts that hang up before they confirm have gone to run their requests themselves: nothing
        // of theirs is delivered, and the instance goes on serving.
        for (int i = 0; i < 3; ++i) {
            RawStart gone(name);
            gone.Send(message("/tmp/gone.vcp"));
            if (i == 0) {
                EXPECT_EQ(gone.Answers(1), kAck);
            }
        }
        EXPECT_EQ(startAside(name, {"/tmp/after.vcp"}), RequestDispatcher::StartResult::Forwarded);
        ASSERT_TRUE(processUntil([&] { return got.files.size() == 2; }));
        processUntil([] { return false; }, 100);
        EXPECT_EQ(got.files, QStringList({longest, "/tmp/after.vcp"}));
    }
    // Every socket is closed once the instance is gone.
    processUntil([] { return false; }, 50);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_FALSE(QFileInfo::exists(name));
}

TEST(RequestDispatcher, StaleSocketIsTakenOver)
{
    ensureApp();
    TempHome home;
    const QString name = socketIn(home.path());
    {
        RequestDispatcher gone(name);
        ASSERT_EQ(gone.Start({}), RequestDispatcher::StartResult::Primary);
    }
    WriteTestFile(name, ""); // a file left where the socket was
    RequestDispatcher next(name);
    EXPECT_EQ(next.Start({}), RequestDispatcher::StartResult::Primary);
}

TEST(RequestDispatcher, StoppingLeavesTheSocketOfALaterInstance)
{
    // Another instance has taken the name (its start's turn ran out): the one that stops must not
    // hide it from the starts that follow.
    ensureApp();
    TempHome home;
    const QString name = socketIn(home.path());
    RequestDispatcher first(name);
    ASSERT_EQ(first.Start({}), RequestDispatcher::StartResult::Primary);
    ASSERT_TRUE(QFile::remove(name));
    QLocalServer later;
    ASSERT_TRUE(later.listen(name));
    first.StopListening();
    EXPECT_TRUE(QFileInfo::exists(name));
}

TEST(RequestDispatcher, DefaultSocketLivesInAPrivateFolder)
{
    TempHome home;
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    QDir().mkpath(home.path() + "/open");
    QFile::setPermissions(home.path() + "/open", QFile::Permissions(0x7777));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path() + "/open"));
    const QString fallback = RequestDispatcher::DefaultServerName();
    EXPECT_FALSE(fallback.startsWith(home.path() + "/open"));
    QDir().mkpath(home.path() + "/private");
    QFile::setPermissions(home.path() + "/private", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path() + "/private"));
    EXPECT_EQ(RequestDispatcher::DefaultServerName(), home.path() + "/private/lumvid.socket");
    if (old.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", old);
}

TEST(RequestDispatcher, SimultaneousStartsLeaveOneListener)
{
    // Two files opened at once start two programs that both find nobody listening: only one of
    // them may become the running instance, the others hand their file to it.
    ensureApp();
    TempHome home;
    constexpr int kStarts = 4;
    for (int round = 0; round < 10; ++round) {
        const QString name = socketIn(home.path()) + QString::number(round);
        std::latch ready(kStarts);
        std::latch decided(kStarts);
        std::atomic<bool> done{false};
        std::atomic<int> primaries{0};
        std::atomic<int> failures{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < kStarts; ++i) {
            threads.emplace_back(QThread::create([&] {
                RequestDispatcher d(name);
                ready.arrive_and_wait();
                try {
                    if (d.Start({}) == RequestDispatcher::StartResult::Primary)
                        ++primaries;
                } catch (const std::exception &) {
                    ++failures;
                }
                decided.count_down();
                // The listener stays, and acknowledges requests, until every start has decided.
                while (!done)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }));
            threads.back()->start();
        }
        decided.wait();
        done = true;
        for (auto &t : threads)
            t->wait();
        EXPECT_EQ(primaries.load(), 1) << "round " << round;
        EXPECT_EQ(failures.load(), 0) << "round " << round;
    }
}

TEST(RequestDispatcher, UnacknowledgedRequestsStayWithTheirStart)
{
    // An instance that is ending takes the connection but never acknowledges what it reads: the
    // start must not count its file as handed over, and opens it itself.
    ensureApp();
    TempHome home;
    const QString name = socketIn(home.path());
    QLocalServer ending;
    ASSERT_TRUE(ending.listen(name));
    QObject::connect(&ending, &QLocalServer::newConnection, [&] {
        QLocalSocket *s = ending.nextPendingConnection();
        QObject::connect(s, &QLocalSocket::readyRead, s, [s, &ending] {
            s->readAll();
            ending.close();
            s->abort();
        });
    });
    QStringList own;
    EXPECT_EQ(startAside(name, {"/tmp/mine.vcp", "velcrest://mine"}, &own),
              RequestDispatcher::StartResult::Primary);
    EXPECT_EQ(own, QStringList({"/tmp/mine.vcp", "velcrest://mine"}));
}

TEST(RequestDispatcher, StoppedInstanceIsNotHandedAnything)
{
    ensureApp();
    TempHome home;
    const QString name = socketIn(home.path());
    RequestDispatcher first(name);
    ASSERT_EQ(first.Start({"/tmp/first.vcp"}), RequestDispatcher::StartResult::Primary);
    Received got;
    // The running instance ends after its first file, as Lumvid does; a file it already holds is
    // still delivered.
    first.Install(
        [&](const QString &p) {
            got.files << p;
            first.StopListening();
        },
        nullptr);
    first.Dispatch("/tmp/held.vcp");
    ASSERT_TRUE(processUntil([&] { return got.files.size() == 2; }));
    EXPECT_EQ(got.files, QStringList({"/tmp/first.vcp", "/tmp/held.vcp"}));
    EXPECT_FALSE(QFileInfo::exists(name));

    QStringList own;
    EXPECT_EQ(startAside(name, {"/tmp/later.vcp"}, &own), RequestDispatcher::StartResult::Primary);
    EXPECT_EQ(own, QStringList{"/tmp/later.vcp"});
    processUntil([] { return false; }, 50);
    EXPECT_EQ(got.files.size(), 2);
}

TEST(RequestDispatcher, RequestHandedToABusyInstanceRunsOnce)
{
    // The running instance's event loop is busy (checking a large file) for longer than a later
    // start waits for its acknowledgement: the request runs exactly once, in one of the two.
    ensureApp();
    TempHome home;
    const QString name = socketIn(home.path());
    RequestDispatcher::SetHandOverWaitMs(300);
    struct WaitBack
    {
        ~WaitBack() { RequestDispatcher::SetHandOverWaitMs(0); }
    } waitBack;
    RequestDispatcher first(name);
    ASSERT_EQ(first.Start({}), RequestDispatcher::StartResult::Primary);
    Received got;
    got.install(first);
    processUntil([] { return false; }, 50);

    std::atomic<bool> decided{false};
    RequestDispatcher::StartResult result = RequestDispatcher::StartResult::Primary;
    QStringList own;
    std::unique_ptr<QThread> later(QThread::create([&] {
        RequestDispatcher d(name);
        result = d.Start({"/tmp/busy.vcp"});
        decided = true;
        if (result == RequestDispatcher::StartResult::Primary) {
            Received mine;
            mine.install(d);
            processUntil([&] { return !mine.files.isEmpty(); }, 2000);
            own = mine.files;
        }
    }));
    later->start();
    // Busy: no event of this thread runs meanwhile.
    QThread::msleep(1500);
    later->wait();
    EXPECT_TRUE(decided.load());
    processUntil([] { return false; }, 500);
    EXPECT_EQ(got.files.size() + own.size(), 1) << "running instance: " << got.files.join(' ').toStdString()
                                                << "; the start itself: " << own.join(' ').toStdString();
    // Acknowledged while busy, and delivered once the event loop turned.
    EXPECT_EQ(result, RequestDispatcher::StartResult::Forwarded);
    EXPECT_EQ(got.files, QStringList{"/tmp/busy.vcp"});
}

TEST(RequestDispatcher, TakingStopsOnlyWhenNoAcknowledgedRequestWaits)
{
    // Before the player starts or the program ends, requests are refused from then on; one that was
    // acknowledged before must run, so stopping fails while it waits, or while its start has yet
    // to confirm.
    ensureApp();
    TempHome home;
    const QString name = socketIn(home.path());
    RequestDispatcher first(name);
    ASSERT_EQ(first.Start({}), RequestDispatcher::StartResult::Primary);
    Received got;
    got.install(first);
    processUntil([] { return false; }, 50);

    // Handed over while the event loop is busy.
    {
        RawStart start(name);
        start.Send(message("/tmp/held.vcp"));
        EXPECT_EQ(start.Answers(1), kAck);
        start.Send(kConfirm);
        EXPECT_TRUE(start.Closed());
    }
    EXPECT_FALSE(first.StopTaking());
    ASSERT_TRUE(processUntil([&] { return !got.files.isEmpty(); }));
    EXPECT_EQ(got.files, QStringList{"/tmp/held.vcp"});

    // Acknowledged, and confirmed only while the instance is stopping: it waits for the start.
    std::atomic<bool> acknowledged{false};
    std::thread late([&] {
        RawStart start(name);
        start.Send(message("velcrest://late"));
        acknowledged = start.Answers(1) == kAck;
        QThread::msleep(300);
        start.Send(kConfirm);
        start.Closed();
    });
    QDeadlineTimer deadline(5000);
    while (!acknowledged && !deadline.hasExpired())
        QThread::msleep(5);
    ASSERT_TRUE(acknowledged.load());
    EXPECT_FALSE(first.StopTaking());
    late.join();
    ASSERT_TRUE(processUntil([&] { return !got.urls.isEmpty(); }));
    EXPECT_EQ(got.urls, QStringList{"velcrest://late"});

    // Nothing waits: taking stops, and a start is refused; its confirmation changes nothing.
    EXPECT_TRUE(first.StopTaking());
    EXPECT_TRUE(first.StopTaking());
    {
        RawStart start(name);
        start.Send(message("/tmp/refused.vcp"));
        EXPECT_EQ(start.Answers(2), kRefusal); // and the connection ends
        start.Send(kConfirm);
    }
    first.ResumeTaking();
    {
        RawStart start(name);
        start.Send(message("/tmp/again.vcp"));
        EXPECT_EQ(start.Answers(1), kAck);
        start.Send(kConfirm);
    }
    ASSERT_TRUE(processUntil([&] { return got.files.size() == 2; }));
    EXPECT_EQ(got.files.last(), "/tmp/again.vcp");

    // Acknowledged before the program is asked to end, and delivered after: the end gives way to it.
    std::atomic<bool> ending{false};
    first.RefuseWhile([&] { return ending.load(); });
    {
        RawStart start(name);
        start.Send(message("/tmp/before-the-end.vcp"));
        EXPECT_EQ(start.Answers(1), kAck);
        start.Send(kConfirm);
        EXPECT_TRUE(start.Closed());
    }
    ending = true;
    ASSERT_TRUE(processUntil([&] { return got.files.size() == 3; }));
    EXPECT_FALSE(first.StopTaking());

    // While the program is asked to end, a later start is refused and runs its request itself.
    QStringList own;
    EXPECT_EQ(startAside(name, {"/tmp/own.vcp"}, &own), RequestDispatcher::StartResult::Primary);
    EXPECT_EQ(own, QStringList{"/tmp/own.vcp"});
    processUntil([] { return false; }, 100);
    EXPECT_EQ(got.files.size(), 3);
}

TEST(RequestDispatcher, AFloodWhileBusyKeepsOnlyTheLastRequest)
{
    // Requests handed over while the event loop is busy replace one another, as they would replace
    // the run's request: one is kept, whatever their number.
    ensureApp();
    TempHome home;
    const QString name = socketIn(home.path());
    RequestDispatcher first(name);
    ASSERT_EQ(first.Start({}), RequestDispatcher::StartResult::Primary);
    Received got;
    got.install(first);
    processUntil([] { return false; }, 50);

    constexpr int kRequests = 200;
    const QString padding(8000, 'p');
    int acknowledged = 0;
    std::thread flood([&] {
        for (int i = 0; i < kRequests; ++i) {
            RawStart start(name);
            start.Send(message(QStringLiteral("/tmp/%1/flood%2.vcp").arg(padding).arg(i)));
            acknowledged += start.Answers(1) == kAck;
            start.Send(kConfirm);
            // The instance takes each confirmation as it comes, so the last one is taken last.
            if (i == kRequests - 1)
                start.Closed();
        }
    });
    flood.join(); // busy meanwhile: no event of this thread runs
    EXPECT_EQ(acknowledged, kRequests);
    ASSERT_TRUE(processUntil([&] { return !got.files.isEmpty(); }));
    processUntil([] { return false; }, 200);
    EXPECT_EQ(got.files, QStringList{QStringLiteral("/tmp/%1/flood%2.vcp").arg(padding).arg(kRequests - 1)});
}

TEST(RequestDispatcher, IdleConnectionsMakeRoomForAStart)
{
    // Connections that send nothing, or half a message, never hold more than a few descriptors of
    // the running instance: the oldest idle one makes room, and a start is served at once.
    ensureApp();
    TempHome home;
    const QString name = socketIn(home.path());
    RequestDispatcher first(name);
    ASSERT_EQ(first.Start({}), RequestDispatcher::StartResult::Primary);
    Received got;
    got.install(first);
    processUntil([] { return false; }, 50);
    const qsizetype descriptors = openDescriptors();

    constexpr int kIdle = 40;
    std::vector<std::unique_ptr<RawStart>> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<RawStart>(name));
        ASSERT_TRUE(idle.back()->Connected()) << i;
        if (i % 2)
            idle.back()->Send(QByteArray("\0\0", 2));
    }
    EXPECT_TRUE(idle.front()->Closed(2000));
    const QDeadlineTimer quick(3000);
    EXPECT_EQ(startAside(name, {"/tmp/after.vcp"}), RequestDispatcher::StartResult::Forwarded);
    EXPECT_FALSE(quick.hasExpired());
    ASSERT_TRUE(processUntil([&] { return !got.files.isEmpty(); }));
    EXPECT_EQ(got.files, QStringList{"/tmp/after.vcp"});
    // This process holds the idle connections' own ends, and the instance a few of the others.
    EXPECT_LE(openDescriptors() - descriptors, kIdle + RequestDispatcher::kMaxConnections);
}
