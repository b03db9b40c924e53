/*
 * Sleep-polls a condition until a deadline, then checks it once more.
 */
#include "tests/support/WaitUntil.h"

#include <QDeadlineTimer>
#include <QThread>

bool WaitUntil(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QThread::msleep(20);
    return done();
}
