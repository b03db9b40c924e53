#pragma once
// Open-file and open-link requests of the launcher. A Finder open or a link reaches the program as a
// command-line argument. The first instance keeps its own arguments until the main window exists and
// then delivers them as events; a later start hands its arguments to the running instance over a
// local socket that only the same user can reach, and then ends.
//
// The hand-over: the start sends its requests; the running instance answers each on a thread of its
// own as soon as it has read it, however long its event loop is busy (opening a large file): an
// acknowledgement while it takes requests, a refusal once it no longer does (it is about to start a
// player, or to end). Once every request is acknowledged the start confirms and waits for the
// instance's last word, which that thread gives at once: taken, or refused. Only a taken request is
// the instance's to run, and it is taken only while the instance still takes requests, so a start
// that is refused, cut off or not answered in time runs its requests itself. An acknowledgement
// promises nothing: the instance may stop taking requests while a start has yet to confirm, without
// waiting for it. The running instance delivers taken requests from its event loop. Requests that
// wait for delivery replace one another, as a run's request gives way to a later one: only the last
// is kept. Before it starts a player or ends, the instance stops taking requests; if one was taken
// before that, it runs that request instead. So a request runs in one of the two, never in both,
// never in neither.
//
// Only connections of this user's own processes are served. A connection gets a few seconds for the
// whole exchange, and a few are served at a time: a newer one takes the place of the one that has
// been idle longest, so connections that never confirm keep no start from the running instance.
//
// Whatever sits at the socket's name (a folder, a file, a link, another user's socket) stops no start:
// a start hands over only to a socket of this user's that a process of this user listens on, and an
// instance that cannot take the name listens in a new private folder of its own (and works alone).
//
// An argument is classified as follows: "velcrest:..." (the scheme in any case) is a link and goes to
// the open-URL procedure with its full text; a "file://" address (percent-decoded) or a path is a
// file and goes to the open-file procedure; anything else (http, https, other schemes, "") is not a
// request and is dropped.

#include "rtl/UniqueFd.h"

#include <QObject>
#include <QString>
#include <QStringList>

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

    // From now on answers later starts with a refusal (each then runs its request itself), also those
    // acknowledged that have yet to confirm; it never waits for them. Returns false, and goes on taking
    // requests, when a request taken is still to be delivered: the caller runs it instead of what it
    // was about to do (it comes at one of the next turns of the event loop). True again once stopped.
    bool StopTaking();
    // Takes requests again after StopTaking.
    void ResumeTaking();
    // Requests are refused while `ending` says so (asked on the reader's thread, so it must be safe
    // to call there): the program has been asked to end.
    void RefuseWhile(std::function<bool()> ending);

    // Ends listening: later starts no longer find this instance, and starts that have not been told
    // their requests are taken keep them. Requests already taken are still delivered. Called by the
    // program before it ends, and on its own when the application quits.
    void StopListening();

    const QString &ServerName() const { return m_serverName; }

    // <private folder>/lumvid.socket: $XDG_RUNTIME_DIR when it is a folder of this user closed to
    // others, else /tmp/velcrest-<uid> made so; when that name is taken by someone else,
    // $HOME/Library/Caches/app.velcrest.lumvid, and failing that a new private folder (this instance
    // then works alone; so it does when it cannot listen at the name Start was given). Raises
    // Exception only when no folder at all can be made.
    static QString DefaultServerName();

    // A message larger than this is dropped.
    static constexpr qint64 kMaxMessage = 64 * 1024;
    // The running instance closes a connection this long after taking it, taken or not.
    static constexpr int kExchangeLimitMs = 5000;
    // Connections the running instance serves at a time; the one idle longest makes room for another.
    static constexpr int kMaxConnections = 16;

    // How long a later start waits for the running instance's acknowledgements before it keeps its
    // requests: by default as long as it can still confirm in time (a second less than the exchange
    // limit, counted from its connection). Tests shorten it; 0 or less puts the default back. Applies
    // to later Start calls in this process.
    static void SetHandOverWaitMs(int ms);

private:
    // The thread that takes connections, reads requests and answers them.
    class Reader;

    // Listens at m_serverName; false with errno set when the name cannot be taken.
    bool listen();
    // On the reader's thread. Whether a request read may be acknowledged.
    bool admit();
    // On the reader's thread, when a start confirms: while requests are taken, `answer` tells the start
    // (true once the answer is out) and `request` (its last one, empty for none) is taken. True when
    // taken.
    bool take(QString request, const std::function<bool()> &answer);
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
    // A folder this instance made for its socket alone, removed with it.
    QString m_ownFolder;
    // Shared with the reader.
    std::mutex m_heldLock;
    // The last request taken and not yet taken over by this object's thread.
    std::optional<QString> m_held;
    bool m_refusing = false;
    std::function<bool()> m_ending;
    // This object's thread only.
    QStringList m_pending;
    bool m_installed = false;
    bool m_stopped = false;
    OpenFileEvent m_onOpenFile;
    OpenURLEvent m_onOpenUrl;
};

} // namespace platform
