#pragma once
// Where the failed-download window gets its browser control. The web engine is large (it doubles the
// libraries Lumvid would load at start), so it lives in a module inside the bundle,
// Contents/PlugIns/webview.so, loaded the first time a window has a page to show. Without the
// module, or when the engine cannot start in this process (Chromium ends the whole process when it
// is started as root with its sandbox on), pages are shown by the text view instead. Main thread.

#include <QString>
#include <QtPlugin>

class QWidget;
class TBaseSafariBrowser;

// What the module offers.
class IWebViewModule
{
public:
    virtual ~IWebViewModule() = default;
    // A browser control drawn by the engine, made inside `parent`.
    virtual TBaseSafariBrowser *CreateBrowser(QWidget *parent) = 0;
};

#define IWebViewModule_iid "app.velcrest.Lumvid.WebViewModule/1"
Q_DECLARE_INTERFACE(IWebViewModule, IWebViewModule_iid)

namespace webview {

// What decides whether the engine may start.
struct EngineConditions
{
    bool root = false;                // the real or effective user is root
    bool sandboxDisabledByVariable = false; // QTWEBENGINE_DISABLE_SANDBOX is set
    QByteArray chromiumFlags;         // QTWEBENGINE_CHROMIUM_FLAGS
    bool suidSandboxNamed = false;    // CHROME_DEVEL_SANDBOX names a sandbox helper
    bool userNamespaces = true;       // an unprivileged process may make a user namespace
};

// Why the engine would end the process if it started under `conditions`; empty when it can start.
QString EngineStartRefusal(const EngineConditions &conditions);
// The conditions of this process (probing user namespaces only when the answer depends on it).
EngineConditions CurrentEngineConditions();

// The module's path: Contents/PlugIns/webview.so in the running bundle, unless a test set another.
QString ModulePath();
void SetModulePathForTesting(const QString &path);

// True once the engine's module is loaded into this process.
bool ModuleLoaded();

// A browser control inside `parent`: the engine's when its module is there and the engine can start
// (the module is loaded on the first call), else the text view. A refusal is said once on standard
// error.
TBaseSafariBrowser *CreateBrowser(QWidget *parent);

} // namespace webview
