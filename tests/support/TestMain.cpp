// Every test runs with HOME and TMPDIR pointing at a fresh temporary folder of its own.
#include "tests/support/TempHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace {
class FreshHomeListener : public testing::EmptyTestEventListener
{
public:
    void OnTestStart(const testing::TestInfo &) override { m_home = std::make_unique<TempHome>(); }
    void OnTestEnd(const testing::TestInfo &) override { m_home.reset(); }

private:
    std::unique_ptr<TempHome> m_home;
};
} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleMock(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshHomeListener);
    return RUN_ALL_TESTS();
}
