#pragma once
// Open-file and open-link requests of the launcher. A Finder open or a link reaches the program as a
// command-line argument. The first instance keeps its own arguments until the main window exists and
// then delivers them as events; a later start hands its arguments to the running instance over a
// local socket that only the same user can reach, and then ends. The running instance acknowledges
// each request once it holds it, and stops listening before it ends; a start whose requests are not
// all acknowledged becomes the running instance itself, with the requests that weren't.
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
#include <vector>

class QSocketNotifier;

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

private:
    // A later start handing its requests over.
    struct Connection;

    void listen();
    void onNewConnection();
    void onReadable(Connection *connection);
    // False when the connection has been closed.
    bool sendAcks(Connection *connection);
    void closeConnection(Connection *connection);
    void deliverPending();
    void deliver(const QString &argument);

    QString m_serverName;
    // The listening socket and what watches it; none when not listening.
    UniqueFd m_listener;
    QSocketNotifier *m_listenerNotifier = nullptr;
    // The socket file as made, so that closing removes it only while it is still this instance's.
    quint64 m_socketDevice = 0;
    quint64 m_socketInode = 0;
    std::vector<std::unique_ptr<Connection>> m_connections;
    QStringList m_pending;
    bool m_installed = false;
    OpenFileEvent m_onOpenFile;
    OpenURLEvent m_onOpenUrl;
};

} // namespace platform
