#pragma once
// The localizer: turns a Russian source text into the text of the chosen language through a
// translation table. The table is filled at start-up and only read afterwards, so lookups take no
// lock and may come from any thread.
//
// Components loaded from a layout (the forms and dialogs and what their .ui files make) are
// translated as they are loaded: the layout's loader announces each component once through
// ComponentLoaded, which runs the after-load step of the component's class. The translation hook,
// installed before any window exists, stands in front of every class's step and first writes the
// localizer's texts into the component's text properties.

#include "foundation/llLocalizerApiUnit.h"

#include <QString>

#include <memory>

class QObject;
struct QMetaObject;
class TStream;

// A translation table.
class TllLangFile
{
public:
    virtual ~TllLangFile();
    virtual void Clear() = 0;
    virtual void SaveToStream(TStream &stream) const = 0;
    virtual void LoadFromStream(TStream &stream) = 0;
    // The translation of `text`; "" when the table has none.
    virtual QString GetTranslation(const QString &text) const = 0;
    virtual void AddTranslation(const QString &text, const QString &translation) = 0;
};

class TllLocaliser : public IllLocaliser
{
public:
    explicit TllLocaliser(std::unique_ptr<TllLangFile> langFile);
    // The table's translation of `s`, or `s` when it has none.
    QString Translate(const QString &s) override;

private:
    std::unique_ptr<TllLangFile> m_langFile;
};

// Writes Translate(value) back into every text (QString) property of `component` that can be read and
// written and holds a value other than "": the properties of its class and of its base classes, as
// its meta-object lists them (object names and style sheets included). All values are read before
// any is written, so a property that follows another (an action's icon text follows its text) is
// translated from its own source text. A value without a translation is left as it is. String lists
// (a combo box's items), sub-objects and child components are not entered.
void TranslateComponentProperties(QObject *component);

// The after-load step of a class: what runs for each of its components once it has been loaded
// from a layout. A class without a step of its own runs its nearest base class's; QObject's is none.
using TComponentLoadedProcType = void (*)(QObject *component);
// Gives `cls` its own step; nullptr takes its own step away, so that it runs its base class's
// again (QObject's becomes none). Returns the step `cls` ran before.
TComponentLoadedProcType SetComponentLoadedProc(const QMetaObject &cls, TComponentLoadedProcType proc);
// The step a component of exactly class `cls` runs.
TComponentLoadedProcType GetComponentLoadedProc(const QMetaObject &cls);
// The after-load notification of a component loaded from a layout: runs its class's step, once per
// component (a later call for the same component does nothing and returns false).
bool ComponentLoaded(QObject *component);

// Installs the translation hook as the step of every class that has a step entry (QObject's among
// them, so every class is covered) and keeps the steps it replaces: for each loaded component the
// hook calls TranslateComponentProperties and then the kept step of the component's class. A second
// call does nothing.
void InstallComponentLoadedHook();
// Puts the kept steps back wherever the hook still stands and forgets them.
void RemoveComponentLoadedHook();
// True while the translation hook is installed.
bool ComponentLoadedHookInstalled();
