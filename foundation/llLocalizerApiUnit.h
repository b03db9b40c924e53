#pragma once
// The entry point of translation: every user text passes through Translate, which hands it to the
// installed localizer or returns it unchanged when none is installed.
//
// The localizer is installed once at start-up, before any thread exists; Translate may then be
// called from any thread. The slot is never cleared by a static destructor (a worker still running at
// exit could otherwise call a freed localizer): call ClearLocalizer after the threads are joined.

#include <QString>

#include <memory>

class IllLocaliser
{
public:
    virtual ~IllLocaliser();
    virtual QString Translate(const QString &text) = 0;
};

// The installed localizer's text for `s`; `s` itself when no localizer is installed or it gives an
// empty text.
QString Translate(const QString &s);
// Installs `localiser` with its language code, releasing the previous one.
void SetLocalizer(std::shared_ptr<IllLocaliser> localiser, const QString &language);
// The language code last given to SetLocalizer; "" when none was given.
QString GetLocalizerLanguage();
// Releases the localizer and forgets the language.
void ClearLocalizer();
