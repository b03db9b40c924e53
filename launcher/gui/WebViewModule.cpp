#include "launcher/gui/WebViewModule.h"

#include "foundation/suFileUtilsUnit.h"
#include "launcher/gui/TextPageBrowser.h"

#include <QFileInfo>
#include <QOpenGLContext>
#include <QPluginLoader>
#include <QSurfaceFormat>

#include <cerrno>
#include <cstdio>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

// The engine draws through an OpenGL context shared with the application's; it must exist before the
// engine's library is loaded. A program that links the engine gets it by an application attribute
// at start, which would cost every start an OpenGL context: this one is made only when the module is
// about to be loaded. (Exported by QtGui for this purpose.)
QOpenGLContext *qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace webview {

namespace {

struct ModuleState
{
    QString pathForTesting;
    QString loadedPath;
    IWebViewModule *module = nullptr;
    bool refusalSaid = false;
    bool loadFailureSaid = false;
};

ModuleState &State()
{
    static ModuleState state;
    return state;
}

// Whether a process of this user may make a user namespace (the engine's own sandbox needs one):
// asked of a child that tries and ends at once.
bool CanMakeUserNamespace()
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HasNoSandboxFlag(const QByteArray &flags)
{
    for (const QByteArray &flag : flags.simplified().split(' '))
        if (flag == "--no-sandbox")
            return true;
    return false;
}

void MakeSharedContext()
{
    if (qt_gl_global_share_context())
        return;
    // As the application makes it under the attribute: kept even when it could not be created (no
    // OpenGL here), which tells the engine to draw in software.
    auto *context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    qt_gl_set_global_share_context(context);
}

IWebViewModule *LoadModule(const QString &path)
{
    ModuleState &state = State();
    if (state.module && state.loadedPath == path)
        return state.module;
    if (!QFileInfo::exists(path))
        return nullptr;
    MakeSharedContext();
    QPluginLoader loader(path);
    auto *module = qobject_cast<IWebViewModule *>(loader.instance());
    if (!module) {
        if (!state.loadFailureSaid)
            std::fprintf(stderr, "The web view module %s cannot be loaded: %s\n", qPrintable(path),
                         qPrintable(loader.errorString()));
        state.loadFailureSaid = true;
        return nullptr;
    }
    state.module = module;
    state.loadedPath = path;
    return module;
}

} // namespace

QString EngineStartRefusal(const EngineConditions &c)
{
    if (c.sandboxDisabledByVariable || HasNoSandboxFlag(c.chromiumFlags))
        return {};
    if (c.root)
        return QStringLiteral("running as root with the web engine's sandbox on");
    if (!c.suidSandboxNamed && !c.userNamespaces)
        return QStringLiteral("the web engine's sandbox has no user namespaces here");
    return {};
}

EngineConditions CurrentEngineConditions()
{
    EngineConditions c;
    c.root = ::getuid() == 0 || ::geteuid() == 0;
    c.sandboxDisabledByVariable = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    c.chromiumFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    c.suidSandboxNamed = !qEnvironmentVariableIsEmpty("CHROME_DEVEL_SANDBOX");
    if (!c.root && !c.sandboxDisabledByVariable && !HasNoSandboxFlag(c.chromiumFlags) && !c.suidSandboxNamed)
        c.userNamespaces = CanMakeUserNamespace();
    return c;
}

QString ModulePath()
{
    const QString &forTesting = State().pathForTesting;
    if (!forTesting.isEmpty())
        return forTesting;
    return GetMainBundlePath() + QStringLiteral("Contents/PlugIns/webview.so");
}

void SetModulePathForTesting(const QString &path)
{
    State().pathForTesting = path;
}

bool ModuleLoaded()
{
    return State().module != nullptr;
}

TBaseSafariBrowser *CreateBrowser(QWidget *parent)
{
    ModuleState &state = State();
    // Once the engine runs in this process, its start-up rules no longer matter.
    if (!state.module) {
        const QString refusal = EngineStartRefusal(CurrentEngineConditions());
        if (!refusal.isEmpty()) {
            if (!state.refusalSaid)
                std::fprintf(stderr, "The web view cannot start (%s); pages are shown as text.\n",
                             qPrintable(refusal));
            state.refusalSaid = true;
            return new TTextPageBrowser(parent);
        }
    }
    if (IWebViewModule *module = LoadModule(ModulePath()))
        return module->CreateBrowser(parent);
    return new TTextPageBrowser(parent);
}

} // namespace webview
