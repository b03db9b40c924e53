/*
 * Submit queues pieces under m_lock; run() on the writer thread writes the front piece with the
 * lock released, then returns its buffer to m_free for TakeBuffer. The single m_changed wakes both
 * sides: Submit waiting for room, run waiting for work or stop, Drain waiting for an empty queue.
 */
#include "net/PieceWriter.h"

#include <utility>

TNetPieceWriter::TNetPieceWriter(WriteProc write, size_t depth)
    : m_write(std::move(write)), m_depth(depth < 1 ? 1 : depth), m_thread([this] { run(); })
{
}

TNetPieceWriter::~TNetPieceWriter()
{
    {
        std::lock_guard guard(m_lock);
        // run returns on m_stop even with pieces pending, so those are dropped; join waits out a
        // write in progress.
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::vector<char> TNetPieceWriter::TakeBuffer()
{
    std::lock_guard guard(m_lock);
    if (m_free.empty())
        return {};
    std::vector<char> bytes = std::move(m_free.back());
    m_free.pop_back();
    bytes.clear();
    return bytes;
}

void TNetPieceWriter::raiseError()
{
    if (!m_error)
        return;
    std::exception_ptr error;
    // Clearing m_error before rethrowing raises each failure exactly once.
    std::swap(error, m_error);
    std::rethrow_exception(error);
}

void TNetPieceWriter::Submit(std::vector<char> &&bytes, int64_t offset)
{
    std::unique_lock guard(m_lock);
    // After a failure the piece is not queued: the stored error is raised instead.
    m_changed.wait(guard, [this] { return m_pending.size() < m_depth || m_error; });
    raiseError();
    m_pending.push_back({std::move(bytes), offset});
    bytes.clear();
    guard.unlock();
    m_changed.notify_all();
}

void TNetPieceWriter::Drain()
{
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [this] { return m_pending.empty(); });
    raiseError();
}

void TNetPieceWriter::run()
{
    std::unique_lock guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [this] { return m_stop || !m_pending.empty(); });
        if (m_stop)
            return;
        // The reference stays valid unlocked: push_back on a deque keeps references, and only this
        // thread removes pieces.
        Piece &piece = m_pending.front();
        guard.unlock();
        std::exception_ptr error;
        try {
            m_write(piece.bytes.data(), piece.offset, static_cast<int64_t>(piece.bytes.size()));
        } catch (...) {
            error = std::current_exception();
        }
        guard.lock();
        m_free.push_back(std::move(piece.bytes));
        m_pending.pop_front();
        if (error) {
            // What follows a failed piece is not written: the transfer ends with the failure.
            m_error = error;
            for (Piece &dropped : m_pending)
                m_free.push_back(std::move(dropped.bytes));
            m_pending.clear();
        }
        // Wakes Submit waiting for room and Drain waiting for the queue to empty.
        m_changed.notify_all();
    }
}
