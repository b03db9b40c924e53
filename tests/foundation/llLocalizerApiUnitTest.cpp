/*
 * Tests the global translation entry points. Translate passes texts through when no localiser is
 * set and uses the installed IllLocaliser otherwise. When that localiser answers with an empty
 * string, Translate falls back to the source text. SetLocalizer replaces the earlier localiser and
 * releases it.
 */
#include "foundation/llLocalizerApiUnit.h"

#include <gtest/gtest.h>

namespace {

class FakeLocaliser : public IllLocaliser
{
public:
    // Knows two texts and echoes every other; one of them maps to an empty translation to exercise
    // the fallback.
    QString Translate(const QString &text) override
    {
        if (text == QString::fromUtf8("Открыть"))
            return QStringLiteral("Open");
        if (text == QString::fromUtf8("Пусто"))
            return QString(); // a table entry with an empty translation
        return text;
    }
};

class LocalizerTest : public testing::Test
{
protected:
    // The localiser is global state, so each test clears it to keep it from reaching the next.
    void TearDown() override { ClearLocalizer(); }
};

TEST_F(LocalizerTest, WithoutLocalizerTextsPassUnchanged)
{
    ClearLocalizer();
    EXPECT_EQ(Translate(QString()), QString());
    EXPECT_EQ(Translate(QString::fromUtf8("Открыть")), QString::fromUtf8("Открыть"));
    EXPECT_EQ(GetLocalizerLanguage(), QString());
}

TEST_F(LocalizerTest, InstalledLocalizerTranslates)
{
    SetLocalizer(std::make_shared<FakeLocaliser>(), QStringLiteral("en"));
    EXPECT_EQ(Translate(QString::fromUtf8("Открыть")), QStringLiteral("Open"));
    EXPECT_EQ(Translate(QString::fromUtf8("Нет в таблице")), QString::fromUtf8("Нет в таблице"));
    EXPECT_EQ(Translate(QString::fromUtf8("Пусто")), QString::fromUtf8("Пусто"));
    EXPECT_EQ(Translate(QString()), QString());
    EXPECT_EQ(GetLocalizerLanguage(), QStringLiteral("en"));
}

TEST_F(LocalizerTest, ReplacingReleasesThePreviousLocalizer)
{
    auto first = std::make_shared<FakeLocaliser>();
    std::weak_ptr<IllLocaliser> watch = first;
    SetLocalizer(std::move(first), QStringLiteral("en"));
    EXPECT_FALSE(watch.expired());
    SetLocalizer(std::make_shared<FakeLocaliser>(), QStringLiteral("tr"));
    // The weak pointer expiring shows that the global held the only remaining reference and
    // dropped it on replacement.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(GetLocalizerLanguage(), QStringLiteral("tr"));
}

} // namespace
