#pragma once
// Open-file and open-link requests of the launcher. A Finder open or a link reaches the program as a
// command-line argument. The first instance keeps its own arguments until the main window exists and
// then delivers them as events; a later start hands its arguments to the running instance over a
// local socket that only the same user can reach, and then ends. The running instance reads its socket
// on a thread of its own and acknowledges each request as soon as it has read it, however long its
// event loop is busy (opening a large file); the request is then held, and delivered once the event
// loop turns. It stops listening before it ends; a start whose requests are not all acknowledged
// becomes the running instance itself, with the requests that weren't. So a request runs in one of
// the two, never in both.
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

    // Ends listening: later starts no longer find this instance, and requests not acknowledged yet
    // go back to their starts. Requests already held are still delivered. Called by the program
    // before it ends, and on its own when the application quits.
    void StopListening();

    const QString &ServerName() const { return m_serverName; }

    // <private folder>/lumvid.socket: $XDG_RUNTIME_DIR when it is a folder of this user closed to
    // others, else /tmp/velcrest-<uid> made so; when that name is taken by someone else,
    // $HOME/Library/Caches/app.velcrest.lumvid, and failing that a new private folder (this instance
    // then works alone). Raises Exception only when no folder at all can be made.
    static QString DefaultServerName();

    // A message larger than this is dropped.
    static constexpr qint64 kMaxMessage = 64 * 1024;

    // How long a later start waits for the running instance to acknowledge its requests before it
    // keeps them (60 s). Tests shorten it; 0 or less puts the default back. Applies to later Start
    // calls in this process.
    static void SetHandOverWaitMs(int ms);

private:
    // The thread that takes connections, reads requests and acknowledges them.
    class Reader;

    void listen();
    // Called on the reader's thread for each request it has read, before it is acknowledged.
    void hold(const QString &argument);
    // On this object's thread: what the reader holds joins the requests to deliver.
    void takeHeld();
    void deliverPending();
    void deliver(const QString &argument);

    QString m_serverName;
    // Listens while it exists.
    std::unique_ptr<Reader> m_reader;
    // The socket file as made, so that closing removes it only while it is still this instance's.
    quint64 m_socketDevice = 0;
    quint64 m_socketInode = 0;
    // Requests read by the reader and not yet taken over by this object's thread.
    std::mutex m_heldLock;
    QStringList m_held;
    QStringList m_pending;
    bool m_installed = false;
    OpenFileEvent m_onOpenFile;
    OpenURLEvent m_onOpenUrl;
};

} // namespace platform
