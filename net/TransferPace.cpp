/*
 * Measures one attempt at a time. Start resets the attempt's clock and its window. KeepsPace is
 * polled while bytes arrive, and it restarts the window each time it judges a full one. Proved
 * judges the attempt once it ends. Both judgments compare a count of bytes with Floor over a span
 * of milliseconds.
 */
#include "net/TransferPace.h"

#include "net/vcNetBaseCommonStream.h"

#include <algorithm>

const QString TTransferPace::kTooSlowText = QStringLiteral("Сервер передаёт данные слишком медленно.");

TTransferPace::TTransferPace(const NetTiming &timing)
    : m_floorBytesPerSecond(std::max(timing.floorBytesPerSecond, 0)),
      m_pauseMs(uint64_t(std::max(timing.retryPauseMs, 0)))
{
    // With no positive window set and no read time-out the window is 0, and KeepsPace then always
    // passes.
    m_windowMs = timing.paceWindowMs > 0 ? uint64_t(timing.paceWindowMs)
                                         : 3 * uint64_t(std::max(timing.readTimeoutSeconds, 0)) * 1000;
}

int64_t TTransferPace::Floor(uint64_t ms) const
{
    // Rounds down: at 512 bytes/s, 1999 ms gives 1023 bytes.
    return int64_t(uint64_t(m_floorBytesPerSecond) * ms / 1000);
}

void TTransferPace::Start(uint64_t now, int64_t remaining)
{
    m_start = now;
    m_remaining = remaining;
    m_windowStart = now;
    m_windowBytes = 0;
}

bool TTransferPace::KeepsPace(uint64_t now, int64_t received)
{
    if (m_windowMs == 0 || now - m_windowStart < m_windowMs)
        return true;
    // Measured over the time that really passed: a check may come late.
    const bool paced = received - m_windowBytes >= Floor(now - m_windowStart);
    m_windowStart = now;
    m_windowBytes = received;
    return paced;
}

bool TTransferPace::Proved(uint64_t now, int64_t newBytes) const
{
    if (newBytes <= 0)
        return false;
    if (m_remaining >= 0 && newBytes >= m_remaining)
        return true;
    // Over the time the attempt cost: its own and one pause between attempts.
    return newBytes >= Floor(now - m_start + m_pauseMs);
}
