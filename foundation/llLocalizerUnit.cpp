/*
 * Translates texts through a translation table and keeps the after-load steps that run when a
 * component is loaded from a layout. The steps live in one mutex-guarded table keyed by
 * meta-object, and a class without an entry inherits its nearest base's step.
 * InstallComponentLoadedHook puts translationHook into every entry and keeps the steps it
 * replaces, so each loaded component is translated and then given its class's kept step.
 * RemoveComponentLoadedHook puts those steps back.
 */
#include "foundation/llLocalizerUnit.h"

#include <QHash>
#include <QList>
#include <QMetaProperty>
#include <QObject>
#include <QVariant>

#include <mutex>

TllLangFile::~TllLangFile() = default;

TllLocaliser::TllLocaliser(std::unique_ptr<TllLangFile> langFile) : m_langFile(std::move(langFile)) {}

QString TllLocaliser::Translate(const QString &s)
{
    QString t = m_langFile ? m_langFile->GetTranslation(s) : QString();
    return t.isEmpty() ? s : t;
}

void TranslateComponentProperties(QObject *component)
{
    if (!component)
        return;
    const QMetaObject *meta = component->metaObject();
    QList<std::pair<QMetaProperty, QString>> changed;
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.metaType().id() != QMetaType::QString || !property.isReadable() ||
            !property.isWritable())
            continue;
        const QString value = property.read(component).toString();
        if (value.isEmpty())
            continue;
        QString text = Translate(value);
        if (text != value)
            changed.append({property, std::move(text)});
    }
    for (const auto &[property, text] : changed)
        property.write(component, text);
}

namespace {

// The name of the dynamic property that marks a component whose after-load step has run.
constexpr char kLoadedMark[] = "llComponentLoaded";

struct Steps
{
    std::mutex lock;
    // Each class's own step; QObject's entry is always there.
    QHash<const QMetaObject *, TComponentLoadedProcType> own{{&QObject::staticMetaObject, nullptr}};
    // The steps the translation hook replaced; empty while it is not installed.
    QHash<const QMetaObject *, TComponentLoadedProcType> kept;
    bool hooked = false;
};

Steps &steps()
{
    static Steps s;
    return s;
}

// The step in `table` of `cls` or of its nearest base class that has one.
TComponentLoadedProcType stepOf(const QHash<const QMetaObject *, TComponentLoadedProcType> &table,
                                const QMetaObject *cls)
{
    for (; cls; cls = cls->superClass()) {
        const auto it = table.constFind(cls);
        if (it != table.constEnd())
            return it.value();
    }
    return nullptr;
}

void translationHook(QObject *component)
{
    TranslateComponentProperties(component);
    TComponentLoadedProcType kept;
    {
        Steps &s = steps();
        std::lock_guard guard(s.lock);
        // The kept step is looked up under the lock but called after the lock is released, so a
        // step that sets or reads steps itself does not deadlock on the mutex.
        kept = stepOf(s.kept, component->metaObject());
    }
    if (kept)
        kept(component);
}

} // namespace

TComponentLoadedProcType SetComponentLoadedProc(const QMetaObject &cls, TComponentLoadedProcType proc)
{
    Steps &s = steps();
    std::lock_guard guard(s.lock);
    // When `cls` has no entry of its own, the returned step is the inherited one.
    const TComponentLoadedProcType previous = stepOf(s.own, &cls);
    // QObject's entry stays, holding nullptr, so the hook always has a root entry to replace.
    if (proc || &cls == &QObject::staticMetaObject)
        s.own.insert(&cls, proc);
    else
        s.own.remove(&cls);
    return previous;
}

TComponentLoadedProcType GetComponentLoadedProc(const QMetaObject &cls)
{
    Steps &s = steps();
    std::lock_guard guard(s.lock);
    return stepOf(s.own, &cls);
}

bool ComponentLoaded(QObject *component)
{
    if (!component || component->property(kLoadedMark).toBool())
        return false;
    // The mark is set before the step runs, so a step that announces the same component again
    // returns at once.
    component->setProperty(kLoadedMark, true);
    if (const TComponentLoadedProcType step = GetComponentLoadedProc(*component->metaObject()))
        step(component);
    return true;
}

void InstallComponentLoadedHook()
{
    Steps &s = steps();
    std::lock_guard guard(s.lock);
    if (s.hooked)
        return;
    // Copied before the entries are overwritten, so kept holds each class's own step, with nullptr
    // for QObject.
    s.kept = s.own;
    for (auto it = s.own.begin(); it != s.own.end(); ++it)
        it.value() = &translationHook;
    s.hooked = true;
}

void RemoveComponentLoadedHook()
{
    Steps &s = steps();
    std::lock_guard guard(s.lock);
    if (!s.hooked)
        return;
    for (auto it = s.kept.constBegin(); it != s.kept.constEnd(); ++it) {
        auto own = s.own.find(it.key());
        // An entry changed by SetComponentLoadedProc while the hook was installed keeps its new
        // step, and its kept step is dropped.
        if (own != s.own.end() && own.value() == &translationHook)
            own.value() = it.value();
    }
    s.kept.clear();
    s.hooked = false;
}

bool ComponentLoadedHookInstalled()
{
    Steps &s = steps();
    std::lock_guard guard(s.lock);
    return s.hooked;
}
