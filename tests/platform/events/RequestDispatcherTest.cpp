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
#include <vector>

#include <sys/stat.h>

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
    EXPECT_EQ(startAside(name, {"x.vcp", "file:///tmp/a%20b.vcp"}), RequestDispatcher::StartResult::Forwarded);
    QDir::setCurrent(before);
    ASSERT_TRUE(processUntil([&] { return got.files.size() == 2; }));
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

        // The longest message allowed and a short one behind it, sent at once: both arrive whole,
        // and each is acknowledged.
        const QString longest = "/" + QString(RequestDispatcher::kMaxMessage - 1, 'a');
        QLocalSocket peer;
        peer.connectToServer(name);
        ASSERT_TRUE(peer.waitForConnected(2000));
        peer.write(message(longest) + message("velcrest://next"));
        QByteArray acks;
        processUntil([&] {
            acks += peer.readAll();
            return acks.size() >= 2;
        });
        EXPECT_EQ(acks, QByteArray(2, '\x06'));
        ASSERT_TRUE(processUntil([&] { return !got.urls.isEmpty(); }));
        EXPECT_EQ(got.files, QStringList{longest});
        EXPECT_EQ(got.urls, QStringList{"velcrest://next"});

        // Starts that hang up before their acknowledgement: what they sent is still delivered, and
        // the instance goes on serving.
        for (int i = 0; i < 3; ++i) {
            QLocalSocket gone;
            gone.connectToServer(name);
            ASSERT_TRUE(gone.waitForConnected(2000));
            gone.write(message("/tmp/gone.vcp"));
            gone.flush();
            gone.abort();
        }
        ASSERT_TRUE(processUntil([&] { return got.files.size() == 4; }));
        EXPECT_EQ(got.files.mid(1), QStringList(3, "/tmp/gone.vcp"));
        EXPECT_EQ(startAside(name, {"/tmp/after.vcp"}), RequestDispatcher::StartResult::Forwarded);
        ASSERT_TRUE(processUntil([&] { return got.files.size() == 5; }));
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
