/*
 * Adapts the localizer to Qt's translator interface. translate() looks up each source text and
 * returns a null string when the localizer returns the text unchanged, so Qt falls back to the
 * source. InstallLanguage installs this translator after Qt's own, so it is asked first.
 */
#include "gui/LocaliserTranslator.h"

#include "foundation/llLocalizerApiUnit.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace gui {

QString LocaliserTranslator::translate(const char *, const char *sourceText, const char *, int) const
{
    // An empty or null source has nothing to translate.
    if (!sourceText || !*sourceText)
        return QString();
    const QString source = QString::fromUtf8(sourceText);
    const QString text = Translate(source);
    // An unchanged text counts as "no translation", which lets translators installed earlier
    // answer.
    return text == source ? QString() : text;
}

QString InstallLanguage(TllLanguageResources resources)
{
    const QString language = SetupInjectedLocalizer(resources);
    if (language.isEmpty())
        return language;
    auto *app = QCoreApplication::instance();
    // Translators installed later are asked first: ours, then Qt's.
    auto *qt = new QTranslator(app);
    if (qt->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    // Parented to the application and installed even when no Qt translation was loaded.
    QCoreApplication::installTranslator(new LocaliserTranslator(app));
    return language;
}

} // namespace gui
