// The thread that writes a download's gathered pieces: order, the bound on waiting pieces, and a
// failed write.

#include "net/PieceWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::vector<char> Bytes(size_t size, char fill)
{
    return std::vector<char>(size, fill);
}

// Each piece i is filled with the byte value i and is 100+i bytes long, so the callback can check
// that the buffer arrived whole and the log can check the order of offsets and lengths.
TEST(PieceWriter, WritesEveryPieceInOrderBeforeDrainReturns)
{
    std::mutex lock;
    std::vector<std::pair<int64_t, int64_t>> written;
    bool bytesRight = true;
    TNetPieceWriter writer(
        [&](const char *bytes, int64_t offset, int64_t len) {
            // Every third piece is slowed by 500 µs, yet the log must still come out in the order
            // the pieces were submitted.
            std::this_thread::sleep_for(std::chrono::microseconds(offset % 3 == 0 ? 500 : 0));
            std::lock_guard guard(lock);
            bytesRight = bytesRight && len > 0 && bytes[0] == static_cast<char>(offset) &&
                         bytes[len - 1] == static_cast<char>(offset);
            written.emplace_back(offset, len);
        },
        2);
    for (int64_t i = 0; i < 40; ++i) {
        std::vector<char> piece = writer.TakeBuffer();
        piece.assign(static_cast<size_t>(100 + i), static_cast<char>(i));
        writer.Submit(std::move(piece), i);
    }
    // The log is read right after Drain, so Drain must not return before all 40 writes have
    // finished.
    writer.Drain();
    std::lock_guard guard(lock);
    ASSERT_EQ(written.size(), 40u);
    for (int64_t i = 0; i < 40; ++i)
        EXPECT_EQ(written[static_cast<size_t>(i)], std::make_pair(i, 100 + i));
    EXPECT_TRUE(bytesRight);
}

TEST(PieceWriter, SubmitWaitsWhileDepthPiecesArePending)
{
    std::atomic<bool> release{false};
    // The callback blocks until release is set, so with a depth of 2 both submitted pieces stay
    // pending.
    TNetPieceWriter writer(
        [&](const char *, int64_t, int64_t) {
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        2);
    writer.Submit(Bytes(10, 'a'), 0);
    writer.Submit(Bytes(10, 'b'), 10);
    std::atomic<bool> thirdIn{false};
    std::thread third([&] {
        writer.Submit(Bytes(10, 'c'), 20);
        thirdIn.store(true);
    });
    // Waiting 100 ms gives the third Submit time to return if it were not bounded, so thirdIn
    // still being false shows that it waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(thirdIn.load());
    release.store(true);
    third.join();
    EXPECT_TRUE(thirdIn.load());
    writer.Drain();
}

TEST(PieceWriter, AFailedWriteIsRaisedOnceAndNothingAfterItIsWritten)
{
    std::mutex lock;
    std::vector<int64_t> written;
    // Offset 1 throws. With a depth of 4 every Submit could fit without waiting, so the error may
    // surface on a later Submit or on Drain, and exactly one of the two must raise it.
    TNetPieceWriter writer(
        [&](const char *, int64_t offset, int64_t) {
            if (offset == 1)
                throw std::runtime_error("disk full");
            std::lock_guard guard(lock);
            written.push_back(offset);
        },
        4);
    int raised = 0;
    for (int64_t i = 0; i < 4; ++i) {
        try {
            writer.Submit(Bytes(8, 'x'), i);
        } catch (const std::runtime_error &) {
            ++raised;
            // Stops submitting once the error is raised, so Drain is the only other place it could
            // appear again.
            break;
        }
    }
    try {
        writer.Drain();
    } catch (const std::runtime_error &) {
        ++raised;
    }
    EXPECT_EQ(raised, 1);
    std::lock_guard guard(lock);
    // Only offset 0 is logged, so no piece after the failed one was written.
    EXPECT_EQ(written, std::vector<int64_t>{0});
}

} // namespace
