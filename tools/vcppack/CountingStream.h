#pragma once
// An IStream that counts the bytes read through it and through every clone of it, for tests and
// benchmarks that show how much of a container a lookup reads.

#include "foundation/suComHelpersUnit.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace vcp {

class CountingStream : public IStream
{
public:
    // Reads go to `inner`; their byte counts are added to `count`, which the clones share.
    CountingStream(std::shared_ptr<IStream> inner, std::shared_ptr<std::atomic<int64_t>> count)
        : m_inner(std::move(inner)), m_count(std::move(count))
    {
    }
    HRESULT Read(void *buffer, uint32_t count, uint32_t *done) override
    {
        uint32_t n = 0;
        const HRESULT res = m_inner->Read(buffer, count, &n);
        *m_count += n;
        if (done)
            *done = n;
        return res;
    }
    HRESULT Write(const void *b, uint32_t c, uint32_t *d) override { return m_inner->Write(b, c, d); }
    HRESULT Seek(int64_t m, uint32_t o, uint64_t *p) override { return m_inner->Seek(m, o, p); }
    HRESULT SetSize(uint64_t s) override { return m_inner->SetSize(s); }
    HRESULT CopyTo(IStream &d, uint64_t c, uint64_t *r, uint64_t *w) override
    {
        return m_inner->CopyTo(d, c, r, w);
    }
    HRESULT Commit(uint32_t f) override { return m_inner->Commit(f); }
    HRESULT Revert() override { return m_inner->Revert(); }
    HRESULT LockRegion(uint64_t o, uint64_t c, uint32_t t) override { return m_inner->LockRegion(o, c, t); }
    HRESULT UnlockRegion(uint64_t o, uint64_t c, uint32_t t) override
    {
        return m_inner->UnlockRegion(o, c, t);
    }
    HRESULT Stat(TStatStg *s, uint32_t f) override { return m_inner->Stat(s, f); }
    HRESULT Clone(std::shared_ptr<IStream> *out) override
    {
        std::shared_ptr<IStream> inner;
        const HRESULT res = m_inner->Clone(&inner);
        *out = inner ? std::make_shared<CountingStream>(inner, m_count) : nullptr;
        return res;
    }

private:
    std::shared_ptr<IStream> m_inner;
    std::shared_ptr<std::atomic<int64_t>> m_count;
};

} // namespace vcp
