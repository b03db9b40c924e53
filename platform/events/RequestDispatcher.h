#pragma once
// Open-file and open-link requests of the launcher. A Finder open or a link reaches the program as a
// command-line argument. The first instance keeps its own arguments until the main window exists and
// then delivers them as events; a later start hands its arguments to the running instance over a
// local socket that only the same user can reach, and then ends.
//
// The hand-over: the start sends its requests; the running instance answers each on a thread of its
// own as soon as it has read it, however long its event loop is busy (opening a large file): an
// acknowledgement when it will run the request, a refusal when it no longer takes requests (it is
// about to start a player, or to end). Once every request is acknowledged the start confirms, and
// ends; a start that is refused, or not answered in time, confirms nothing and runs its requests
// itself. The running instance delivers only confirmed requests, from its event loop: a start that
// gave up is never served twice. Requests that wait for delivery replace one another, as a run's
// request gives way to a later one: only the last is kept. The instance acknowledges nothing it will
// not run: before it starts a player or ends it stops taking requests, and if one was acknowledged
// before that, it runs that request instead. So a request runs in one of the two, never in both,
// never in neither.
//
// A connection gets a few seconds for the whole exchange, and only a handful are served at a time (an
// idle one makes room for a newer one), so neither idle nor endless connections keep a start waiting.
//
// An argument is classified as follows: "velcrest:..." (the scheme in any case) is a link and goes to
// the open-URL procedure with its full text; a "file://" address (percent-decoded) or a path is a
// file and goes to the open-file procedure; anything else (http, https, other schemes, "") is not a
// request and is dropped.

#include "rtl/UniqueFd.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

enum class RequestKind { File, Url, Ignored };

struct Request
{
    RequestKind kind = RequestKind::Ignored;
    // The file path (absolute) or the full link text.
    QString text;
};

// `workingFolder` resolves a relative path; empty means the current folder.
Request ClassifyRequest(const QString &argument, const QString &workingFolder = QString());

class RequestDispatcher : public QObject
{
    Q_OBJECT
public:
    using OpenFileEvent = std::function<void(const QString &path)>;
    using OpenURLEvent = std::function<void(const QString &url)>;

    enum class StartResult {
        Primary,   // this is the first instance: it listens, and keeps its arguments for Install
        Forwarded, // another instance runs and has been handed the arguments: end this one
    };

    // `serverName` is the path of the socket; empty means DefaultServerName().
    explicit RequestDispatcher(const QString &serverName = QString(), QObject *parent = nullptr);
    ~RequestDispatcher() override;

    // Hands `arguments` to a running instance, or else starts listening for later starts. Raises
    // Exception when neither is possible (no private folder for the socket, listening fails).
    StartResult Start(const QStringList &arguments);

    // Sets the procedures (either may be empty) and, from the next turn of the event loop on,
    // delivers the requests that arrived so far (this instance's own arguments first), then every
    // later one as it arrives. Call once the main window exists.
    void Install(OpenFileEvent onOpenFile, OpenURLEvent onOpenUrl);

    // Delivers one argument as a request (already installed: now; otherwise when installed).
    void Dispatch(const QString &argument);

    // From now on answers later starts with a refusal (each then runs its request itself), once the
    // starts already acknowledged have confirmed or given up (a moment at most). Returns false, and
    // goes on taking requests, when an acknowledged request is still to be delivered, or was delivered
    // after the program was asked to end (see RefuseWhile): the caller runs it instead of what it was
    // about to do (one still to be delivered comes at one of the next turns of the event loop). True
    // again once stopped.
    bool StopTaking();
    // Takes requests again after StopTaking.
    void ResumeTaking();
    // Requests are refused while `ending` says so (asked on the reader's thread, so it must be safe
    // to call there): the program has been asked to end and has not yet turned to it.
    void RefuseWhile(std::function<bool()> ending);

    // Ends listening: later starts no longer find this instance; starts acknowledged but not yet
    // confirmed are waited for, the rest go back to their starts. Requests already confirmed are still
    // delivered. Called by the program before it ends, and on its own when the application quits.
    void StopListening();

    const QString &ServerName() const { return m_serverName; }

    // <private folder>/lumvid.socket: $XDG_RUNTIME_DIR when it is a folder of this user closed to
    // others, else /tmp/velcrest-<uid> made so; when that name is taken by someone else,
    // $HOME/Library/Caches/app.velcrest.lumvid, and failing that a new private folder (this instance
    // then works alone). Raises Exception only when no folder at all can be made.
    static QString DefaultServerName();

    // A message larger than this is dropped.
    static constexpr qint64 kMaxMessage = 64 * 1024;
    // The running instance closes a connection this long after taking it, confirmed or not.
    static constexpr int kExchangeLimitMs = 5000;
    // Connections the running instance serves at a time.
    static constexpr int kMaxConnections = 16;

    // How long a later start waits for the running instance's answers before it keeps its requests:
    // by default as long as it can still confirm in time (a second less than the exchange limit,
    // counted from its connection). Tests shorten it; 0 or less puts the default back. Applies to
    // later Start calls in this process.
    static void SetHandOverWaitMs(int ms);

private:
    // The thread that takes connections, reads requests and answers them.
    class Reader;

    void listen();
    // On the reader's thread. Whether a request read may be acknowledged; `counts` (the first request
    // to deliver on its connection) makes it wait for its start's confirmation.
    bool admit(bool counts);
    // On the reader's thread: a connection counted by admit is settled, with its last request to
    // deliver when its start confirmed.
    void settle(std::optional<QString> confirmed);
    // Refuses from now on, once no acknowledged start is left unconfirmed.
    void refuseAndSettle(std::unique_lock<std::mutex> &guard);
    // On this object's thread: delivers what the reader holds (once installed).
    void takeHeld();
    void deliverPending();
    void deliver(const QString &argument);

    QString m_serverName;
    // Listens while it exists.
    std::unique_ptr<Reader> m_reader;
    // The socket file as made, so that closing removes it only while it is still this instance's.
    quint64 m_socketDevice = 0;
    quint64 m_socketInode = 0;
    // Shared with the reader.
    std::mutex m_heldLock;
    std::condition_variable m_settled;
    // The last confirmed request not yet taken over by this object's thread.
    std::optional<QString> m_held;
    bool m_refusing = false;
    std::function<bool()> m_ending;
    // Connections whose requests were acknowledged and not yet confirmed.
    int m_unconfirmed = 0;
    // This object's thread only.
    QStringList m_pending;
    // A request acknowledged before the program was asked to end was delivered after: the end gives
    // way to it (StopTaking fails once).
    bool m_takenWhileEnding = false;
    bool m_installed = false;
    bool m_stopped = false;
    OpenFileEvent m_onOpenFile;
    OpenURLEvent m_onOpenUrl;
};

} // namespace platform
