#pragma once
// The localizer: turns a Russian source text into the text of the chosen language through a
// translation table. The table is filled at start-up and only read afterwards, so lookups take no
// lock and may come from any thread.

#include "foundation/llLocalizerApiUnit.h"

#include <QString>

#include <memory>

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
