/*
 * Looks up a program's compiled-in language tables by name, lists which of a fixed set of language
 * codes have a table, and installs a localizer for the chosen code. SetupInjectedLocalizer runs
 * the chain. GetAvailableLanguages feeds ChooseLanguage, and FindLanguageResource fetches the
 * chosen table. The bytes are then parsed through a memory stream into a TllBinaryLangData, and
 * SetLocalizer is reached only when parsing raised no exception.
 */
#include "foundation/llSetupInjectedLocalizerUnit.h"

#include "foundation/llBinaryLangFileUnit.h"
#include "foundation/llLocalizerUnit.h"
#include "foundation/llUtilsUnit.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"

#include <cstdio>

const TllLanguageResource *FindLanguageResource(TllLanguageResources resources, const QString &name)
{
    // A linear scan where the first match wins, so a later resource whose name differs only in
    // case is never returned.
    for (const TllLanguageResource &resource : resources)
        if (name.compare(QLatin1String(resource.name), Qt::CaseInsensitive) == 0)
            return &resource;
    return nullptr;
}

QStringList GetAvailableLanguages(TllLanguageResources resources)
{
    QStringList codes;
    for (const char *code : {"ru", "ru_ru", "en", "en_us", "tr"}) {
        const QString language = QLatin1String(code);
        // The lookup name is built in upper case ("LL_EN_US" for "en_us"), while
        // SetupInjectedLocalizer looks up "ll_en_us"; the case-insensitive compare makes both find
        // the same resource.
        if (FindLanguageResource(resources, QStringLiteral("LL_") + language.toUpper()))
            codes << language;
    }
    return codes;
}

QString SetupInjectedLocalizer(TllLanguageResources resources, const QString &preferred)
{
    const QString language = ChooseLanguage(GetAvailableLanguages(resources), preferred);
    if (language.isEmpty())
        return QString();
    // ChooseLanguage returns only codes found in the available list, so this lookup normally
    // succeeds.
    const TllLanguageResource *resource = FindLanguageResource(resources, QStringLiteral("ll_") + language);
    if (!resource)
        return QString();
    auto table = std::make_unique<TllBinaryLangData>();
    try {
        // fromRawData wraps the resource bytes without copying them, so the stream reads the
        // compiled-in data directly.
        const QByteArray bytes =
            QByteArray::fromRawData(reinterpret_cast<const char *>(resource->bytes.data()),
                                    static_cast<qsizetype>(resource->bytes.size()));
        TMemoryStream stream(bytes);
        table->LoadFromStream(stream);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Language table %s refused: %s\n", resource->name,
                     ExceptionText(e).toLocal8Bit().constData());
        return QString();
    }
    // The parsed table moves into the localizer, so `table` is empty after this line.
    SetLocalizer(std::make_shared<TllLocaliser>(std::move(table)), language);
    return language;
}
