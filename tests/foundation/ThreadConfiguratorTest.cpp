// The configuration tree shared by threads: updates exclude each other and readers never see a
// working copy.

#include "foundation/Configurator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {
QString xmlWith(const QString &value)
{
    return QStringLiteral("<config><table name=\"Params\"><variable name=\"N\">%1</variable></table></config>")
        .arg(value);
}

QString valueOf(const TThreadConfigurator &config)
{
    return config.GetVariable(QStringLiteral("Params"), QStringLiteral("N"), QStringLiteral("none"));
}
} // namespace

TEST(ThreadConfigurator, UpdatesOfSeveralThreadsNeverInterleave)
{
    // Each update reads the value and writes it plus one: a lost update shows as a smaller total.
    TThreadConfigurator config;
    config.SetXML(xmlWith(QStringLiteral("0")));
    constexpr int kThreads = 4, kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&config] {
            for (int i = 0; i < kRounds; ++i) {
                config.BeginUpdate();
                const int n = valueOf(config).toInt();
                config.BeginUpdate(); // nested on the same thread: no second lock
                config.SetXML(xmlWith(QString::number(n + 1)));
                config.EndUpdate();
                config.EndUpdate();
            }
        });
    std::atomic<bool> stop{false};
    std::atomic<int> oddReads{0};
    std::thread reader([&] {
        // A committed value is a number that only grows.
        int last = 0;
        while (!stop.load()) {
            bool ok = false;
            const int n = valueOf(config).toInt(&ok);
            if (!ok || n < last)
                oddReads.fetch_add(1);
            last = n;
        }
    });
    for (std::thread &t : threads)
        t.join();
    stop.store(true);
    reader.join();
    EXPECT_EQ(valueOf(config), QString::number(kThreads * kRounds));
    EXPECT_EQ(oddReads.load(), 0);
}

TEST(ThreadConfigurator, ReadersWaitForTheCommitAndDroppedUpdatesLeaveNoTrace)
{
    TThreadConfigurator config;
    config.SetXML(xmlWith(QStringLiteral("old")));

    config.BeginUpdate();
    config.SetXML(xmlWith(QStringLiteral("new")));
    EXPECT_EQ(valueOf(config), QStringLiteral("new")); // the updating thread sees its working copy
    EXPECT_EQ(config.UpdateCount(), 1);
    std::atomic<bool> read{false};
    QString seen;
    std::thread reader([&] {
        EXPECT_EQ(config.UpdateCount(), 0);
        config.EndUpdate(); // holds no update: changes nothing
        seen = valueOf(config);
        read.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(read.load()); // still waiting for the update to end
    config.EndUpdate();
    reader.join();
    EXPECT_EQ(seen, QStringLiteral("new"));

    // An update ended while an exception is handled is dropped, and the lock is free again.
    try {
        config.BeginUpdate();
        config.SetXML(xmlWith(QStringLiteral("lost")));
        throw std::runtime_error("failed");
    } catch (const std::exception &) {
        config.EndUpdate();
    }
    std::thread([&] { seen = valueOf(config); }).join();
    EXPECT_EQ(seen, QStringLiteral("new"));
    EXPECT_EQ(config.UpdateCount(), 0);

    // A malformed text inside an update raises and keeps the working copy; the update still ends.
    config.BeginUpdate();
    EXPECT_THROW(config.SetXML(QStringLiteral("<config><table")), EXmlParseError);
    config.EndUpdate();
    std::thread([&] { seen = valueOf(config); }).join();
    EXPECT_EQ(seen, QStringLiteral("new"));
}
