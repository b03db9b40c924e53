/*
 * Sets the program's language and passes loaded forms to the localizer. InstallLanguage installs
 * the component hook before the localizer, then Qt's own translation for the same language if one
 * is found. FormLoaded collects the form and its named children, then announces each one. A tab
 * widget also gets its tab titles and tips translated, because these are not reached through
 * properties.
 */
#include "gui/Language.h"

#include "foundation/llLocalizerApiUnit.h"
#include "foundation/llLocalizerUnit.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTabWidget>
#include <QTranslator>

namespace gui {

namespace {

bool isLayoutComponent(const QObject *object)
{
    const QString name = object->objectName();
    // Unnamed objects and Qt's internal "qt_" children are not components of the form.
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

void translateTabs(QTabWidget *tabs)
{
    for (int i = 0; i < tabs->count(); ++i) {
        const QString text = tabs->tabText(i);
        if (!text.isEmpty())
            tabs->setTabText(i, Translate(text));
        const QString tip = tabs->tabToolTip(i);
        if (!tip.isEmpty())
            tabs->setTabToolTip(i, Translate(tip));
    }
}

void announce(QObject *component)
{
    // Tabs are translated only when ComponentLoaded returns true and the hook is installed;
    // otherwise the component is left as it is.
    if (!ComponentLoaded(component) || !ComponentLoadedHookInstalled())
        return;
    if (auto *tabs = qobject_cast<QTabWidget *>(component))
        translateTabs(tabs);
}

} // namespace

QString InstallLanguage(TllLanguageResources resources)
{
    // The hook goes in before the localizer is set up, so components announced afterwards are
    // translated.
    InstallComponentLoadedHook();
    const QString language = SetupInjectedLocalizer(resources);
    if (language.isEmpty())
        return language;
    // Parented to the application, so it lives as long as the application does; it is deleted
    // right away if no Qt translation exists for the language.
    auto *qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    return language;
}

void FormLoaded(QWidget *form)
{
    if (!form)
        return;
    // Collected first: a step may add or remove objects of its own.
    QList<QPointer<QObject>> components{form};
    // findChildren searches recursively, so components nested in layouts or group boxes are
    // included.
    for (QObject *child : form->findChildren<QObject *>())
        if (isLayoutComponent(child))
            components << child;
    for (const QPointer<QObject> &component : components)
        if (component)
            announce(component);
}

} // namespace gui
