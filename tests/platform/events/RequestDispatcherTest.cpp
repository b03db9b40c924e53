#include "platform/events/RequestDispatcher.h"

#include "rtl/Exceptions.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using platform::ClassifyRequest;
using platform::Request;
using platform::RequestKind;
using Dispatcher = platform::RequestDispatcher;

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
    void install(Dispatcher &d)
    {
        d.Install([this](const QString &p) { files << p; }, [this](const QString &u) { urls << u; });
    }
};

// A later start, in a thread of its own while this thread's event loop serves the running instance
// (a start waits for the running instance to acknowledge its requests).
Dispatcher::StartResult startAside(const QString &name, const QStringList &arguments,
                                   QStringList *ownRequests = nullptr)
{
    std::atomic<bool> finished{false};
    Dispatcher::StartResult result = Dispatcher::StartResult::Primary;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        Dispatcher d(name);
        try {
            result = d.Start(arguments);
            if (result == Dispatcher::StartResult::Primary && ownRequests) {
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

const QByteArray kAck(1, '\x06');
const QByteArray kRefusal(1, '\x15');
const QByteArray kConfirm(1, '\x05');
const QByteArray kTaken(1, '\x06');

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
    // Confirms: the running instance's last word, and whether it then closed the connection.
    QByteArray Confirm()
    {
        Send(kConfirm);
        const QByteArray word = Answers(1);
        return Closed() ? word : word + "(still open)";
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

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

// A socket that another user (nobody) listens on, made by a child process in a folder of its own under
// /tmp; moved to `to` (same file system). The child is killed and the folder removed with the object.
// Needs root; Listening() says whether it came about.
class AnotherUsersSocket
{
public:
    explicit AnotherUsersSocket(const QString &to)
    {
        constexpr uid_t kNobody = 65534;
        char folder[] = "/tmp/velcrest-other-XXXXXX";
        int ready[2];
        if (::geteuid() != 0 || !::mkdtemp(folder) || ::chown(folder, kNobody, kNobody) != 0 ||
            ::pipe2(ready, O_CLOEXEC) != 0)
            return;
        m_folder = folder;
        const QByteArray made = m_folder.toUtf8() + "/s";
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, made.constData(), size_t(made.size()));
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls here: the parent has threads.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::syscall(SYS_setgid, kNobody) == 0 && ::syscall(SYS_setuid, kNobody) == 0 &&
                ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                ::listen(fd, 8) == 0) [[maybe_unused]]
                const ssize_t put = ::write(ready[1], "1", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        m_listening = m_pid > 0 && ::read(ready[0], &byte, 1) == 1 &&
                      ::rename(made.constData(), QFile::encodeName(to).constData()) == 0;
        ::close(ready[0]);
    }
    ~AnotherUsersSocket()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (!m_folder.isEmpty())
            QDir(m_folder).removeRecursively();
    }
    bool Listening() const { return m_listening; }

private:
    QString m_folder;
    pid_t m_pid = -1;
    bool m_listening = false;
};

// Turns this thread's event loop for `ms`.
void turn(int ms)
{
    processUntil([] { return false; }, ms);
}

// A socket in a private folder of the test's home, and the running instance there once started.
class RequestDispatcher : public testing::Test
{
protected:
    void SetUp() override
    {
        ensureApp();
        name = socketIn(home.path());
    }
    // The running instance: listening, with `arguments` of its own, taking requests into `got`.
    void StartFirst(const QStringList &arguments = {})
    {
        first = std::make_unique<Dispatcher>(name);
        ASSERT_EQ(first->Start(arguments), Dispatcher::StartResult::Primary);
        got.install(*first);
        turn(50);
    }

    TempHome home;
    QString name;
    Received got;
    std::unique_ptr<Dispatcher> first;
};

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

TEST_F(RequestDispatcher, FirstInstanceDeliversItsArgumentsOnceInstalled)
{
    first = std::make_unique<Dispatcher>(name);
    ASSERT_EQ(first->Start({"/tmp/own.vcp", "https://ignored.example/", "velcrest://own"}),
              Dispatcher::StartResult::Primary);
    turn(50);
    EXPECT_TRUE(got.files.isEmpty()); // nothing before the window exists
    got.install(*first);
    EXPECT_TRUE(got.files.isEmpty()); // delivered from the event loop, not inside Install
    ASSERT_TRUE(processUntil([&] { return !got.urls.isEmpty(); }));
    EXPECT_EQ(got.files, QStringList{"/tmp/own.vcp"});
    EXPECT_EQ(got.urls, QStringList{"velcrest://own"});
}

TEST_F(RequestDispatcher, LaterStartHandsItsArgumentToTheFirst)
{
    StartFirst();
    EXPECT_EQ(startAside(name, {"VELCREST://h|x.ru/a.vcp"}), Dispatcher::StartResult::Forwarded);
    ASSERT_TRUE(processUntil([&] { return !got.urls.isEmpty(); }));
    EXPECT_EQ(got.urls, QStringList{"VELCREST://h|x.ru/a.vcp"});

    // A relative path is resolved where it was given, not in the running instance's folder.
    const QString before = QDir::currentPath();
    QDir::setCurrent(home.path());
    EXPECT_EQ(startAside(name, {"x.vcp"}), Dispatcher::StartResult::Forwarded);
    QDir::setCurrent(before);
    ASSERT_TRUE(processUntil([&] { return got.files.size() == 1; }));
    // Of several files the last one is opened: each would give way to the next.
    EXPECT_EQ(startAside(name, {"/tmp/gives-way.vcp", "file:///tmp/a%20b.vcp", "https://ignored.example/"}),
              Dispatcher::StartResult::Forwarded);
    ASSERT_TRUE(processUntil([&] { return got.files.size() == 2; }));
    turn(50);
    EXPECT_EQ(got.files, QStringList({home.path() + "/x.vcp", "/tmp/a b.vcp"}));

    // The socket is for this user alone.
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(name).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(RequestDispatcher, OversizedMessagesAreDropped)
{
    StartFirst();
    QLocalSocket raw;
    raw.connectToServer(name);
    ASSERT_TRUE(raw.waitForConnected(2000));
    QByteArray message;
    QDataStream(&message, QIODevice::WriteOnly) << quint32(Dispatcher::kMaxMessage + 1);
    raw.write(message + QByteArray(1000, 'a'));
    raw.flush();
    processUntil([&] { return raw.state() == QLocalSocket::UnconnectedState; }, 2000);
    EXPECT_EQ(raw.state(), QLocalSocket::UnconnectedState);

    EXPECT_EQ(startAside(name, {"/tmp/after.vcp"}), Dispatcher::StartResult::Forwarded);
    ASSERT_TRUE(processUntil([&] { return !got.files.isEmpty(); }));
    EXPECT_EQ(got.files, QStringList{"/tmp/after.vcp"});
    EXPECT_TRUE(got.urls.isEmpty());
}

TEST_F(RequestDispatcher, MessagesReadInPiecesAndStartsThatHangUpEarly)
{
    const qsizetype descriptors = openDescriptors();
    StartFirst();
    // The longest message allowed, then a short one with the confirmation: both are read whole and
    // acknowledged, the start is told they are taken, and the later one replaces the earlier.
    const QString longest = "/" + QString(Dispatcher::kMaxMessage - 1, 'a');
    {
        RawStart peer(name);
        ASSERT_TRUE(peer.Connected());
        peer.Send(message(longest));
        EXPECT_EQ(peer.Answers(1), kAck);
        peer.Send(message("velcrest://next"));
        EXPECT_EQ(peer.Answers(1), kAck);
        EXPECT_EQ(peer.Confirm(), kTaken);
    }
    ASSERT_TRUE(processUntil([&] { return !got.urls.isEmpty(); }));
    EXPECT_EQ(got.urls, QStringList{"velcrest://next"});
    EXPECT_TRUE(got.files.isEmpty());
    {
        RawStart peer(name);
        peer.Send(message(longest));
        EXPECT_EQ(peer.Answers(1), kAck);
        EXPECT_EQ(peer.Confirm(), kTaken);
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
    EXPECT_EQ(startAside(name, {"/tmp/after.vcp"}), Dispatcher::StartResult::Forwarded);
    ASSERT_TRUE(processUntil([&] { return got.files.size() == 2; }));
    turn(100);
    EXPECT_EQ(got.files, QStringList({longest, "/tmp/after.vcp"}));

    // Every socket is closed once the instance is gone.
    first.reset();
    turn(50);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_FALSE(QFileInfo::exists(name));
}

TEST_F(RequestDispatcher, WhatSitsAtTheNameStopsNoStart)
{
    // Something left at the socket's name, or at its turn lock's, keeps no start from running and
    // takes no longer than an empty name. What this user's instance can replace (a stale socket, a
    // file, a link) it replaces; a folder stays as it is, and the instance listens in a new private
    // folder of its own, where later starts do not find it.
    const QString target = home.path() + "/target";
    WriteTestFile(target, "kept");
    QLocalServer silent; // listens and never answers
    std::unique_ptr<AnotherUsersSocket> other;
    ASSERT_TRUE(silent.listen(home.path() + "/silent.socket"));
    struct Case
    {
        const char *what;
        std::function<void()> put;
        // Whether the instance listens at the name (and later starts find it).
        bool atTheName;
    } cases[] = {
        {"the socket of an instance that was killed",
         [&] {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address = {};
             address.sun_family = AF_UNIX;
             const QByteArray path = QFile::encodeName(name);
             std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
             ::close(fd);
         },
         true},
        {"a file", [&] { WriteTestFile(name, "stale"); }, true},
        {"a link to a file", [&] { ASSERT_TRUE(QFile::link(target, name)); }, true},
        {"a link to a socket another program listens on",
         [&] { ASSERT_TRUE(QFile::link(silent.fullServerName(), name)); }, true},
        {"another user's socket that its owner listens on",
         [&] {
             other = std::make_unique<AnotherUsersSocket>(name);
             if (!other->Listening())
                 GTEST_SKIP() << "no socket of another user without root";
         },
         true},
        {"a folder with a file in it", [&] { WriteTestFile(name + "/inside", "kept"); }, false},
        {"a folder at the lock's name", [&] { QDir().mkpath(name + ".lock"); }, true},
        {"a link at the lock's name", [&] { ASSERT_TRUE(QFile::link(target, name + ".lock")); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home.path() + "/run").removeRecursively();
        name = socketIn(home.path());
        c.put();
        if (IsSkipped())
            continue;
        QElapsedTimer took;
        took.start();
        std::unique_ptr<Dispatcher> instance;
        ASSERT_NO_THROW({
            instance = std::make_unique<Dispatcher>(name);
            EXPECT_EQ(instance->Start({}), Dispatcher::StartResult::Primary);
        });
        // Well within the second a silent listener would cost a start, and the turn's wait.
        EXPECT_LT(took.elapsed(), 3000);
        EXPECT_EQ(instance->ServerName() == name, c.atTheName) << instance->ServerName().toStdString();
        Received received;
        received.install(*instance);
        QStringList own;
        EXPECT_EQ(startAside(name, {"/tmp/later.vcp"}, &own),
                  c.atTheName ? Dispatcher::StartResult::Forwarded : Dispatcher::StartResult::Primary);
        if (c.atTheName) {
            EXPECT_TRUE(processUntil([&] { return !received.files.isEmpty(); }));
        } else {
            EXPECT_EQ(own, QStringList{"/tmp/later.vcp"});
            EXPECT_EQ(ReadTestFile(name + "/inside"), "kept");
        }
        // The instance's own folder goes with it; what the links named stays.
        const QString folder = QFileInfo(instance->ServerName()).path();
        instance.reset();
        EXPECT_EQ(QFileInfo::exists(folder), c.atTheName);
        EXPECT_EQ(ReadTestFile(target), "kept");
        EXPECT_TRUE(QFileInfo::exists(silent.fullServerName()));
    }
}

TEST_F(RequestDispatcher, StoppingLeavesTheSocketOfALaterInstance)
{
    // Another instance has taken the name (its start's turn ran out): the one that stops must not
    // hide it from the starts that follow.
    StartFirst();
    ASSERT_TRUE(QFile::remove(name));
    QLocalServer later;
    ASSERT_TRUE(later.listen(name));
    first->StopListening();
    EXPECT_TRUE(QFileInfo::exists(name));
}

TEST_F(RequestDispatcher, DefaultSocketLivesInAPrivateFolder)
{
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    QDir().mkpath(home.path() + "/open");
    QFile::setPermissions(home.path() + "/open", QFile::Permissions(0x7777));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path() + "/open"));
    const QString fallback = Dispatcher::DefaultServerName();
    EXPECT_FALSE(fallback.startsWith(home.path() + "/open"));
    QDir().mkpath(home.path() + "/private");
    QFile::setPermissions(home.path() + "/private", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path() + "/private"));
    EXPECT_EQ(Dispatcher::DefaultServerName(), home.path() + "/private/lumvid.socket");
    if (old.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", old);
}

TEST_F(RequestDispatcher, SimultaneousStartsLeaveOneListener)
{
    // Two files opened at once start two programs that both find nobody listening: only one of
    // them may become the running instance, the others hand their file to it.
    constexpr int kStarts = 4;
    for (int round = 0; round < 10; ++round) {
        const QString roundName = socketIn(home.path()) + QString::number(round);
        std::latch ready(kStarts);
        std::latch decided(kStarts);
        std::atomic<bool> done{false};
        std::atomic<int> primaries{0};
        std::atomic<int> failures{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < kStarts; ++i) {
            threads.emplace_back(QThread::create([&] {
                Dispatcher d(roundName);
                ready.arrive_and_wait();
                try {
                    if (d.Start({}) == Dispatcher::StartResult::Primary)
                        ++primaries;
                } catch (const std::exception &) {
                    ++failures;
                }
                decided.count_down();
                // The listener stays, and takes requests, until every start has decided.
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

TEST_F(RequestDispatcher, UntakenRequestsStayWithTheirStart)
{
    // A listener that takes the connection and acknowledges what it reads, but never says it took
    // it (an instance that ends, or one of an earlier version): the start does not count its files
    // as handed over, and opens them itself.
    QLocalServer ending;
    ASSERT_TRUE(ending.listen(name));
    QObject::connect(&ending, &QLocalServer::newConnection, [&] {
        QLocalSocket *s = ending.nextPendingConnection();
        QObject::connect(s, &QLocalSocket::readyRead, s, [s, &ending] {
            const QByteArray read = s->readAll();
            if (!read.endsWith(kConfirm)) {
                s->write(kAck + kAck);
                return;
            }
            ending.close();
            s->abort();
        });
    });
    QStringList own;
    EXPECT_EQ(startAside(name, {"/tmp/mine.vcp", "velcrest://mine"}, &own), Dispatcher::StartResult::Primary);
    EXPECT_EQ(own, QStringList({"/tmp/mine.vcp", "velcrest://mine"}));
}

TEST_F(RequestDispatcher, StoppedInstanceIsNotHandedAnything)
{
    first = std::make_unique<Dispatcher>(name);
    ASSERT_EQ(first->Start({"/tmp/first.vcp"}), Dispatcher::StartResult::Primary);
    // The running instance ends after its first file, as Lumvid does; a file it already holds is
    // still delivered.
    first->Install(
        [&](const QString &p) {
            got.files << p;
            first->StopListening();
        },
        nullptr);
    first->Dispatch("/tmp/held.vcp");
    ASSERT_TRUE(processUntil([&] { return got.files.size() == 2; }));
    EXPECT_EQ(got.files, QStringList({"/tmp/first.vcp", "/tmp/held.vcp"}));
    EXPECT_FALSE(QFileInfo::exists(name));

    QStringList own;
    EXPECT_EQ(startAside(name, {"/tmp/later.vcp"}, &own), Dispatcher::StartResult::Primary);
    EXPECT_EQ(own, QStringList{"/tmp/later.vcp"});
    turn(50);
    EXPECT_EQ(got.files.size(), 2);
}

TEST_F(RequestDispatcher, RequestHandedToABusyInstanceRunsOnce)
{
    // The running instance's event loop is busy (checking a large file) for longer than a later
    // start waits for its acknowledgement: the request runs exactly once, in one of the two.
    Dispatcher::SetHandOverWaitMs(300);
    struct WaitBack
    {
        ~WaitBack() { Dispatcher::SetHandOverWaitMs(0); }
    } waitBack;
    StartFirst();

    std::atomic<bool> decided{false};
    Dispatcher::StartResult result = Dispatcher::StartResult::Primary;
    QStringList own;
    std::unique_ptr<QThread> later(QThread::create([&] {
        Dispatcher d(name);
        result = d.Start({"/tmp/busy.vcp"});
        decided = true;
        if (result == Dispatcher::StartResult::Primary) {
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
    turn(500);
    EXPECT_EQ(got.files.size() + own.size(), 1) << "running instance: " << got.files.join(' ').toStdString()
                                                << "; the start itself: " << own.join(' ').toStdString();
    // Taken while busy, and delivered once the event loop turned.
    EXPECT_EQ(result, Dispatcher::StartResult::Forwarded);
    EXPECT_EQ(got.files, QStringList{"/tmp/busy.vcp"});
}

TEST_F(RequestDispatcher, TakingStopsOnlyWhenNoTakenRequestWaits)
{
    // Before the player starts or the program ends, requests are refused from then on; one that was
    // taken before must run, so stopping fails while it waits.
    StartFirst();
    // Handed over while the event loop is busy.
    {
        RawStart start(name);
        start.Send(message("/tmp/held.vcp"));
        EXPECT_EQ(start.Answers(1), kAck);
        EXPECT_EQ(start.Confirm(), kTaken);
    }
    EXPECT_FALSE(first->StopTaking());
    ASSERT_TRUE(processUntil([&] { return !got.files.isEmpty(); }));
    EXPECT_EQ(got.files, QStringList{"/tmp/held.vcp"});

    // Nothing waits: taking stops, and a start is refused.
    EXPECT_TRUE(first->StopTaking());
    EXPECT_TRUE(first->StopTaking());
    {
        RawStart start(name);
        start.Send(message("/tmp/refused.vcp"));
        EXPECT_EQ(start.Answers(2), kRefusal); // and the connection ends
    }
    first->ResumeTaking();
    {
        RawStart start(name);
        start.Send(message("/tmp/again.vcp"));
        EXPECT_EQ(start.Answers(1), kAck);
        EXPECT_EQ(start.Confirm(), kTaken);
    }
    ASSERT_TRUE(processUntil([&] { return got.files.size() == 2; }));
    EXPECT_EQ(got.files.last(), "/tmp/again.vcp");

    // While the program is asked to end, a later start is refused and runs its request itself.
    std::atomic<bool> ending{true};
    first->RefuseWhile([&] { return ending.load(); });
    QStringList own;
    EXPECT_EQ(startAside(name, {"/tmp/own.vcp"}, &own), Dispatcher::StartResult::Primary);
    EXPECT_EQ(own, QStringList{"/tmp/own.vcp"});
    turn(100);
    EXPECT_EQ(got.files.size(), 2);
}

TEST_F(RequestDispatcher, StoppingNeverWaitsForAStartThatHasYetToConfirm)
{
    // A start was acknowledged and has not confirmed (it hangs, or is slow) when the instance stops
    // taking requests: the instance decides at once, and the start, confirming later, is refused
    // and keeps its request; nothing of it is delivered.
    struct Case
    {
        const char *what;
        // Stops taking requests; true when stopped.
        std::function<bool(Dispatcher &)> stop;
    } cases[] = {
        {"before the player starts", [](Dispatcher &d) { return d.StopTaking(); }},
        {"asked to end",
         [](Dispatcher &d) {
             d.RefuseWhile([] { return true; });
             return d.StopTaking();
         }},
        {"ending",
         [](Dispatcher &d) {
             d.StopListening();
             return true;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        got = {};
        ASSERT_NO_FATAL_FAILURE(StartFirst());
        RawStart slow(name);
        slow.Send(message("/tmp/slow.vcp"));
        ASSERT_EQ(slow.Answers(1), kAck);
        QElapsedTimer took;
        took.start();
        EXPECT_TRUE(c.stop(*first));
        EXPECT_LT(took.elapsed(), 1000); // the connection's own limit is five seconds
        const QByteArray word = slow.Confirm();
        EXPECT_TRUE(word == kRefusal || word.isEmpty()) << word.toHex().toStdString();
        turn(100);
        EXPECT_TRUE(got.files.isEmpty());
        first.reset();
    }
}

TEST_F(RequestDispatcher, AFloodWhileBusyKeepsOnlyTheLastRequest)
{
    // Requests handed over while the event loop is busy replace one another, as they would replace
    // the run's request: one is kept, whatever their number.
    StartFirst();
    constexpr int kRequests = 200;
    const QString padding(8000, 'p');
    int taken = 0;
    std::thread flood([&] {
        for (int i = 0; i < kRequests; ++i) {
            RawStart start(name);
            start.Send(message(QStringLiteral("/tmp/%1/flood%2.vcp").arg(padding).arg(i)));
            if (start.Answers(1) == kAck)
                taken += start.Confirm() == kTaken;
        }
    });
    flood.join(); // busy meanwhile: no event of this thread runs
    EXPECT_EQ(taken, kRequests);
    ASSERT_TRUE(processUntil([&] { return !got.files.isEmpty(); }));
    turn(200);
    EXPECT_EQ(got.files, QStringList{QStringLiteral("/tmp/%1/flood%2.vcp").arg(padding).arg(kRequests - 1)});
}

TEST_F(RequestDispatcher, ConnectionsThatHangMakeRoomForAStart)
{
    // Connections of another process of the user that send nothing, half a message, or a request
    // that they never confirm, never hold more than a few descriptors of the running instance: the
    // one idle longest makes room, and a start is served at once and taken.
    struct Case
    {
        const char *what;
        QByteArray sent;
        QByteArray answer;
    } cases[] = {
        {"nothing", {}, {}},
        {"half a message", QByteArray("\0\0", 2), {}},
        {"a request never confirmed", message("/tmp/hanging.vcp"), kAck},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        got = {};
        ASSERT_NO_FATAL_FAILURE(StartFirst());
        const qsizetype descriptors = openDescriptors();
        constexpr int kHanging = 40;
        std::vector<std::unique_ptr<RawStart>> hanging;
        for (int i = 0; i < kHanging; ++i) {
            hanging.push_back(std::make_unique<RawStart>(name));
            ASSERT_TRUE(hanging.back()->Connected()) << i;
            hanging.back()->Send(c.sent);
            if (!c.answer.isEmpty()) {
                EXPECT_EQ(hanging.back()->Answers(1), c.answer) << i;
            }
        }
        EXPECT_TRUE(hanging.front()->Closed(2000));
        QElapsedTimer took;
        took.start();
        EXPECT_EQ(startAside(name, {"/tmp/after.vcp"}), Dispatcher::StartResult::Forwarded);
        EXPECT_LT(took.elapsed(), 3000); // a start not served waits four seconds
        ASSERT_TRUE(processUntil([&] { return !got.files.isEmpty(); }));
        EXPECT_EQ(got.files, QStringList{"/tmp/after.vcp"});
        // This process holds the hanging connections' own ends, and the instance a few of the others.
        EXPECT_LE(openDescriptors() - descriptors, kHanging + Dispatcher::kMaxConnections);
        hanging.clear();
        first.reset();
    }
}
