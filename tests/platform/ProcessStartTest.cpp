/*
 * Checks that a detached start passes its arguments unchanged and closes descriptors inherited
 * without close-on-exec, and that a program that cannot be run raises EOSError.
 */
#include "platform/ProcessStart.h"

#include "rtl/Exceptions.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

TEST(StartDetachedProcess, PassesArgumentsAndNoExtraDescriptors)
{
    TempHome home;
    // A descriptor without close-on-exec, as a library might leave one.
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Descriptor 57 is a copy of fd made by dup2, so it lacks close-on-exec; the child lists its
    // own /proc fd entries, where 57 must not appear.
    ASSERT_EQ(dup2(fd, 57), 57);
    const QString out = home.file("out.txt");
    const pid_t pid = StartDetachedProcess(
        "/bin/sh", {"-c", "printf '%s|' \"$1\" > \"$2\"; ls /proc/$$/fd >> \"$2\"", "sh", "a b", out});
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(57);
    close(fd);
    const QByteArray text = ReadTestFile(out);
    ASSERT_TRUE(text.startsWith("a b|")) << text.constData();
    const QList<QByteArray> fds = text.mid(4).split('\n');
    EXPECT_FALSE(fds.contains("57")) << text.constData();
}

TEST(StartDetachedProcess, MissingProgramRaises)
{
    TempHome home;
    EXPECT_THROW(StartDetachedProcess(home.file("nothing"), {}), EOSError);
    WriteTestFile(home.file("plain"), "#!/bin/sh\n");
    // A file with no execute permission raises EOSError as well.
    EXPECT_THROW(StartDetachedProcess(home.file("plain"), {}), EOSError);
}
