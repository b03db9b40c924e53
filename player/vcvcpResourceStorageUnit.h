#pragma once
// The reader of protected containers (.vcp): an 8-byte header (LE32 magic 0x73F9B37A, two bytes that
// are not read, LE16 version 1), then entries back to back, each an int32 name length, the name, an
// int64 data size and the data. There is no directory: every lookup walks the entry headers from the
// start, skipping data (and names that cannot match) by seeking, and the first entry whose name
// matches (ASCII case folding) wins.
//
// Any thread may use a reader: walks hold the reader's lock, and each entry is handed out as a window
// over a clone of the container stream, so reading it needs no lock and never moves the reader.

#include "foundation/suComHelpersUnit.h"
#include "rtl/Exceptions.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

VELCREST_DECLARE_EXCEPTION(EVcpMalformed, Exception);
VELCREST_DECLARE_EXCEPTION(EVcpUnsupported, Exception);

constexpr uint32_t kVcpMagic = 0x73F9B37A;
constexpr uint16_t kVcpVersion = 1;

class TvcVcpReader
{
public:
    // Reads the header: a wrong magic raises EVcpMalformed, a version other than 1 EVcpUnsupported,
    // fewer than 8 bytes the run time's read error.
    explicit TvcVcpReader(std::shared_ptr<IStream> stream);
    // The same over a stream whose size may not be known yet (a remote answer without a length
    // that is still arriving): `knownSize` gives the size once it is known, else -1. Lookups then
    // read the entry headers as their bytes arrive instead of waiting for the end; a chain that
    // runs past the end of the bytes ends as a damaged one.
    TvcVcpReader(std::shared_ptr<IStream> stream, std::function<int64_t()> knownSize);
    ~TvcVcpReader();
    TvcVcpReader(const TvcVcpReader &) = delete;
    TvcVcpReader &operator=(const TvcVcpReader &) = delete;

    // The entry as a window stream, or null when there is none or its header or data run past the end
    // of the container (or are damaged). `offset`, when given, receives the position of its first data
    // byte. Errors of the container stream propagate.
    std::shared_ptr<IStream> Find(const QString &name, int64_t *offset = nullptr);
    // The entry as a stream the caller owns; null when absent.
    std::unique_ptr<TStream> GetStream(const QString &name);
    bool TryGetStream(const QString &name, std::unique_ptr<TStream> &stream);
    // True when the entry chain covers the container exactly (this waits for the size).
    bool CheckIntegrity();

private:
    std::shared_ptr<IStream> m_source;
    std::unique_ptr<TsuOleStream> m_stream;
    std::function<int64_t()> m_knownSize;
    std::mutex m_lock;
};

// ASCII-only case-insensitive equality of two names (a-z equal A-Z; every other unit must match).
bool VcpNamesEqual(const QString &a, const QString &b);
