#pragma once
// The pace below which a transfer no longer counts as progress, so that a server that dribbles
// bytes never holds a reader for ever:
//
// - an attempt that fails (a time-out, a cut, a short body), or that ends before the end of the
//   file however honestly (a server that caps its answers), proved progress only when its new
//   bytes reach the floor rate over the time it cost, or reach the end of the file; otherwise it is
//   a failed attempt like one that brought nothing. Its time is the time it ran plus one pause
//   between attempts (whether or not that pause is taken), so answers that come at once are
//   progress only when each brings the floor over that pause;
// - a running transfer is cut, as a failed attempt, when a window of its time (three read
//   time-outs unless set) brings fewer body bytes than the floor rate over it.
//
// Stalls shorter than the read time-out cost a slow line nothing: the window is three of them. With
// the production values (512 bytes/s, a pause of 1 s between attempts, a read time-out of 10 s, a
// window of 30 s) an attempt that ends at once must bring 512 bytes, one that fails at its read
// time-out about 5.5 KiB, and every 30 s of a transfer 15 KiB; a line that brings less ends with an
// error once the attempt limit is used up.
//
// One object per worker, used on the worker's thread only.

#include <QString>

#include <cstdint>

struct NetTiming;

class TTransferPace
{
public:
    explicit TTransferPace(const NetTiming &timing);

    // A new attempt begins at `now` (milliseconds); `remaining`: the bytes from where it starts to
    // the end of the file, -1 when the size is unknown.
    void Start(uint64_t now, int64_t remaining);
    // The running transfer has received `received` body bytes by `now`: false when the window
    // that ends now brought fewer than the floor (the transfer is then cut).
    bool KeepsPace(uint64_t now, int64_t received);
    // The attempt ended at `now`, short of the end of the file, after proving `newBytes` new bytes:
    // whether that was progress.
    bool Proved(uint64_t now, int64_t newBytes) const;

    // The error of a transfer cut for its pace, and of answers too small for their time.
    static const QString kTooSlowText;

private:
    int64_t Floor(uint64_t ms) const;

    int64_t m_floorBytesPerSecond;
    uint64_t m_windowMs;
    uint64_t m_pauseMs;
    uint64_t m_start = 0;
    int64_t m_remaining = -1;
    uint64_t m_windowStart = 0;
    int64_t m_windowBytes = 0;
};
