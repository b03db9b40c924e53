/*
 * Checks that a TerminationRequest turns a raised SIGTERM into one later call of its callback from
 * the Qt event loop, that a second live request throws, that Pending is set at once and stays set,
 * and that destruction clears Pending and restores SIG_DFL.
 */
#include "platform/events/TerminationRequest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <signal.h>

using namespace platform;

TEST(TerminationRequest, SigtermBecomesACallOnTheEventLoop)
{
    // processEvents needs an application object; one is made only if none exists and is never
    // deleted, so the static argc and argv must outlive it.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "platform_tests";
        static char *argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    int calls = 0;
    {
        TerminationRequest request([&] { ++calls; });
        EXPECT_THROW(TerminationRequest([] {}), std::exception);
        ASSERT_EQ(::raise(SIGTERM), 0);
        EXPECT_EQ(calls, 0);                        // not inside the signal handler
        EXPECT_TRUE(TerminationRequest::Pending()); // known at once, to any thread
        QDeadlineTimer deadline(5000);
        while (calls == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(TerminationRequest::Pending()); // an end stays asked for
    }
    EXPECT_FALSE(TerminationRequest::Pending());
    struct sigaction current = {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}
