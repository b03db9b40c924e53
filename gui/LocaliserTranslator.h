#pragma once
// The windows' texts through the localizer: a translator that answers Qt's lookups (the texts of
// .ui forms, set up by setupUi) with the localizer's translation of the source text. Object names,
// style sheets and list items (marked notr in the forms) never pass through it.

#include "foundation/llSetupInjectedLocalizerUnit.h"

#include <QTranslator>

namespace gui {

class LocaliserTranslator : public QTranslator
{
    Q_OBJECT
public:
    using QTranslator::QTranslator;
    // The localizer's text for `sourceText`; a null text when it has none, so Qt keeps the source.
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

// The program's language at start-up, before its first window: installs the localizer with the table
// of the user's language among `resources`, the translator above, and Qt's own texts (standard
// buttons) in that language when the system has them. Needs the application object. Returns the
// language installed ("" when none).
QString InstallLanguage(TllLanguageResources resources);

} // namespace gui
