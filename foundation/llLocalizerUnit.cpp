#include "foundation/llLocalizerUnit.h"

TllLangFile::~TllLangFile() = default;

TllLocaliser::TllLocaliser(std::unique_ptr<TllLangFile> langFile) : m_langFile(std::move(langFile)) {}

QString TllLocaliser::Translate(const QString &s)
{
    QString t = m_langFile ? m_langFile->GetTranslation(s) : QString();
    return t.isEmpty() ? s : t;
}
