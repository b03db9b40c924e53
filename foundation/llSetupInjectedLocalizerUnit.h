#pragma once
// The language tables a program carries and the start-up step that installs the localizer with the
// table of the user's language.
//
// Each program compiles its tables into its executable (see cmake/LanguageResources.cmake) and
// passes them here; resource names ("ll_en", ...) are matched without regard to case.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <span>

struct TllLanguageResource
{
    const char *name;
    std::span<const uint8_t> bytes;
};

using TllLanguageResources = std::span<const TllLanguageResource>;

// The tables of the running program (defined by the program's generated table library).
TllLanguageResources ProgramLanguageResources();

// The resource called `name` (any case); nullptr when there is none.
const TllLanguageResource *FindLanguageResource(TllLanguageResources resources, const QString &name);

// The codes whose resources exist, in the order "ru", "ru_ru", "en", "en_us", "tr".
QStringList GetAvailableLanguages(TllLanguageResources resources);

// Chooses the language (`preferred`, or the system's when ""), loads its table and installs the
// localizer with it; returns the language installed. Without a suitable table nothing is installed
// and "" comes back. A table that cannot be read is refused: a line goes to standard error, nothing
// is installed, and every text keeps its source form.
QString SetupInjectedLocalizer(TllLanguageResources resources, const QString &preferred = QString());
