#pragma once
// The user's language as the locale settings of the environment give it.

#include <QString>

namespace platform {

// The first setting present and not empty of LANGUAGE (its first entry of the colon-separated list),
// LC_ALL, LC_MESSAGES and LANG, as written there ("tr_TR.UTF-8", "pt_BR"); "" when none is set or the
// setting found is the untranslated locale "C" or "POSIX" (with or without a character set).
QString SystemLanguage();

} // namespace platform
