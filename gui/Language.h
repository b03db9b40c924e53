#pragma once
// The windows in the user's language. Every form and dialog announces itself and the components its
// .ui file made through FormLoaded right after setupUi; with the translation hook installed (see
// foundation/llLocalizerUnit.h) each of them then gets the localizer's texts, once. Qt's own texts
// (the standard buttons of a button box) come from Qt's translations for the language and are not
// handed to the localizer.

#include "foundation/llSetupInjectedLocalizerUnit.h"

#include <QString>

class QWidget;

namespace gui {

// The program's language at start-up, before its first window: installs the translation hook, then
// the localizer with the table of the user's language among `resources`, and Qt's own texts in that
// language when the system has them. Needs the application object. Returns the language installed
// ("" when none).
QString InstallLanguage(TllLanguageResources resources);

// The after-load notification of a form whose .ui has just been set up: ComponentLoaded for the
// form and for each component the .ui made (the named objects under it; Qt's own parts, unnamed or
// named "qt_...", are left alone). A tab widget's tab titles and tips, which Qt keeps outside
// properties, are translated with it while the hook is installed. A component already announced
// is not announced again, so no text is translated twice.
void FormLoaded(QWidget *form);

} // namespace gui
