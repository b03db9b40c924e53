#pragma once
// Writes the gathered pieces of a download on a thread of its own, so that receiving goes on
// while the previous piece is copied to the disk.
//
// Pieces are written one at a time in the order they were handed over. At most `depth` pieces
// wait or are being written; Submit waits for room beyond that, so memory stays bounded. A failed
// write is raised by the next Submit or Drain; pieces handed over after it are dropped unwritten.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TNetPieceWriter
{
public:
    // Writes `len` bytes to `offset`; raises on failure.
    using WriteProc = std::function<void(const char *bytes, int64_t offset, int64_t len)>;

    TNetPieceWriter(WriteProc write, size_t depth);
    // Pieces not yet written are dropped.
    ~TNetPieceWriter();
    TNetPieceWriter(const TNetPieceWriter &) = delete;
    TNetPieceWriter &operator=(const TNetPieceWriter &) = delete;

    // An empty buffer to gather the next piece in (it keeps the capacity of a written one).
    std::vector<char> TakeBuffer();
    // Hands over `bytes`, which belong at `offset`; waits while `depth` pieces are pending.
    void Submit(std::vector<char> &&bytes, int64_t offset);
    // Waits until every piece handed over is written (or dropped after a failure).
    void Drain();

private:
    struct Piece
    {
        std::vector<char> bytes;
        int64_t offset = 0;
    };

    void run();
    // Raises and forgets the stored failure; under m_lock.
    void raiseError();

    WriteProc m_write;
    size_t m_depth;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Piece> m_pending; // the front one is being written
    std::vector<std::vector<char>> m_free;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::thread m_thread; // last: starts once everything above is made
};
