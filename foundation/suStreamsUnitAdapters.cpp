/*
 * Implements the adapters declared alongside: read-only streams over Qt resources, a file loaded
 * into memory, a resource adapter that reopens its resource on Clone, a memory adapter whose
 * clones share one TMemoryStream, and TsuPartStream. Every Clone goes through cloneInto, which
 * turns any exception into E_FAIL with error info. TsuMemoryStreamAdapter holds its block in a
 * shared_ptr, and each clone holds another reference plus a SharedBlockStream that rebinds to the
 * block's current memory and size before each call. TsuPartStream keeps its own position and
 * places the inner stream before each transfer, so an inner stream used elsewhere is fine.
 */
#include "foundation/suStreamsUnitAdapters.h"

#include "rtl/Format.h"

#include <QFileInfo>
#include <QResource>

#include <algorithm>
#include <climits>

namespace {

// A TsuInMemoryStream over the block of a memory stream that others own too. Before every call it
// takes the block's place and size afresh, so a block that its owner has grown or moved is never read
// at its old place.
class SharedBlockStream : public TsuInMemoryStream
{
public:
    // Bound to no memory and never owning, so the destructor frees nothing; the first call binds
    // it to the block.
    explicit SharedBlockStream(std::shared_ptr<TMemoryStream> block)
        : TsuInMemoryStream(nullptr, 0, false), m_block(std::move(block))
    {
    }

    int32_t Read(void *buffer, int32_t count) override
    {
        // Example: if the owner grows the block from 10 to 20 bytes, a clone at position 10 can
        // then read the 10 new bytes, because Rebind keeps the position.
        refresh();
        return TsuInMemoryStream::Read(buffer, count);
    }
    int32_t Write(const void *buffer, int32_t count) override
    {
        refresh();
        return TsuInMemoryStream::Write(buffer, count);
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        refresh();
        return TsuInMemoryStream::Seek(offset, origin);
    }

private:
    void refresh()
    {
        const int64_t size = m_block->Size();
        Rebind(m_block->MutableMemory(), size);
    }

    // Shared with the adapter and its other clones, so the block lives as long as any of them.
    std::shared_ptr<TMemoryStream> m_block;
};

// Runs `make` for a Clone: S_OK with the new stream, or E_FAIL with the failure's text as error info.
template <typename Make> HRESULT cloneInto(std::shared_ptr<IStream> *out, Make &&make)
{
    // A null out answers STG_E_INVALIDPOINTER without running make.
    if (!out)
        return STG_E_INVALIDPOINTER;
    // Cleared first, so a failing make leaves the caller an empty pointer rather than an earlier
    // value.
    out->reset();
    try {
        *out = make();
        return S_OK;
    } catch (...) {
        // Catches any exception, not only the run time's own.
        SetOleErrorInfoFromCurrentException(E_FAIL);
        return E_FAIL;
    }
}

} // namespace

// ---- Resources ----

QString TResourceModule::PathOf(const QString &name) const
{
    // Example: Root ":/" gives ":/name", Root ":/installer" gives ":/installer/name".
    QString path = Root;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + name;
}

TResourceModule MainInstance()
{
    return TResourceModule();
}

TResourceStream::TResourceStream(const TResourceModule &module, const QString &name)
{
    const QString path = module.PathOf(name);
    const QResource resource(path);
    // An empty name would name the root itself, and a folder is a valid QResource without bytes of
    // its own.
    if (name.isEmpty() || !resource.isValid() || QFileInfo(path).isDir())
        throw EResNotFound(Format("Resource %s not found", {name}));
    // The stream points at m_bytes, a member, so the pointer stays valid while the stream lives.
    m_bytes = resource.uncompressedData();
    SetPointer(m_bytes.constData(), m_bytes.size());
}

int32_t TResourceStream::Write(const void *, int32_t)
{
    throw EStreamError(QStringLiteral("Can't write to a read-only resource stream"));
}

// ---- TsuIFileMemoryStream ----

namespace {
std::unique_ptr<TMemoryStream> loadFile(const QString &fileName)
{
    // LoadFromFile raises on failure, so the adapter is never built over a half-loaded stream.
    auto stream = std::make_unique<TMemoryStream>();
    stream->LoadFromFile(fileName);
    return stream;
}
} // namespace

TsuIFileMemoryStream::TsuIFileMemoryStream(const QString &fileName)
    : TsuStreamAdapter(loadFile(fileName)), m_fileName(fileName)
{
}

HRESULT TsuIFileMemoryStream::Clone(std::shared_ptr<IStream> *out)
{
    // The clone loads the file from disk again, so writes made through this adapter do not show in
    // it.
    return cloneInto(out, [this] { return std::make_shared<TsuIFileMemoryStream>(m_fileName); });
}

// ---- TsuResourceStreamAdapter ----

TsuResourceStreamAdapter::TsuResourceStreamAdapter(std::unique_ptr<TStream> stream, const TResourceModule &module,
                                                   const QString &name)
    : TsuStreamAdapter(std::move(stream)), m_module(module), m_name(name)
{
}

TsuResourceStreamAdapter::TsuResourceStreamAdapter(TStream &stream, const TResourceModule &module,
                                                   const QString &name)
    : TsuStreamAdapter(stream), m_module(module), m_name(name)
{
}

std::shared_ptr<TsuResourceStreamAdapter> TsuResourceStreamAdapter::Open(const TResourceModule &module,
                                                                         const QString &name)
{
    // TResourceStream raises EResNotFound before any adapter is built.
    return std::make_shared<TsuResourceStreamAdapter>(std::make_unique<TResourceStream>(module, name), module,
                                                      name);
}

HRESULT TsuResourceStreamAdapter::Clone(std::shared_ptr<IStream> *out)
{
    return cloneInto(out, [this] { return Open(m_module, m_name); });
}

// ---- TsuMemoryStreamAdapter ----

TsuMemoryStreamAdapter::TsuMemoryStreamAdapter(std::unique_ptr<TMemoryStream> stream)
    : TsuMemoryStreamAdapter(std::shared_ptr<TMemoryStream>(stream ? std::move(stream)
                                                                   : std::make_unique<TMemoryStream>()))
{
}

// The base is initialized before m_block, so *block is read while block still holds the stream;
// m_block then keeps it alive for the adapter.
TsuMemoryStreamAdapter::TsuMemoryStreamAdapter(std::shared_ptr<TMemoryStream> block)
    : TsuStreamAdapter(*block), m_block(std::move(block))
{
}

TsuMemoryStreamAdapter::TsuMemoryStreamAdapter(std::shared_ptr<TMemoryStream> block, std::unique_ptr<TStream> view)
    : TsuStreamAdapter(std::move(view)), m_block(std::move(block))
{
}

HRESULT TsuMemoryStreamAdapter::Clone(std::shared_ptr<IStream> *out)
{
    // Uses new because std::make_shared cannot reach the private constructor.
    return cloneInto(out, [this] {
        return std::shared_ptr<IStream>(
            new TsuMemoryStreamAdapter(m_block, std::make_unique<SharedBlockStream>(m_block)));
    });
}

// ---- TsuPartStream ----

namespace {
// A window never reaches past the largest position.
int64_t windowSize(int64_t offset, int64_t size)
{
    // Example: offset 10 and size -5 give 0; offset INT64_MAX-3 and size 100 give 3. A negative
    // offset counts as 0.
    return std::clamp<int64_t>(size, 0, INT64_MAX - std::max<int64_t>(0, offset));
}
} // namespace

TsuPartStream::TsuPartStream(TStream &stream, int64_t offset, int64_t size)
    : m_stream(&stream), m_size(windowSize(offset, size)), m_offset(std::max<int64_t>(0, offset))
{
}

TsuPartStream::TsuPartStream(std::unique_ptr<TStream> stream, int64_t offset, int64_t size)
    : m_owned(std::move(stream)), m_stream(m_owned.get()), m_size(windowSize(offset, size)),
      m_offset(std::max<int64_t>(0, offset))
{
}

TsuPartStream::~TsuPartStream() = default;

int32_t TsuPartStream::placeInner(int32_t count)
{
    // Leaves the inner stream untouched when nothing can move.
    if (count <= 0 || m_position >= m_size)
        return 0;
    m_stream->Seek(m_offset + m_position, TSeekOrigin::soBeginning);
    // Example: size 100, position 90, count 50 gives 10.
    return static_cast<int32_t>(std::min<int64_t>(count, m_size - m_position));
}

int32_t TsuPartStream::Read(void *buffer, int32_t count)
{
    // The inner stream is placed first: another user of it may have moved it since.
    const int32_t n = placeInner(count);
    if (n == 0)
        return 0;
    // A negative answer from the inner stream counts as nothing read.
    const int32_t done = std::max(0, m_stream->Read(buffer, n));
    m_position += done;
    return done;
}

int32_t TsuPartStream::Write(const void *buffer, int32_t count)
{
    const int32_t n = placeInner(count);
    if (n == 0)
        return 0;
    const int32_t done = std::max(0, m_stream->Write(buffer, n));
    // The position follows where the inner stream stands after the write, clamped into 0..size,
    // rather than adding done.
    m_position = std::clamp<int64_t>(m_stream->Seek(0, TSeekOrigin::soCurrent) - m_offset, 0, m_size);
    return done;
}

int64_t TsuPartStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = 0;
    switch (origin) {
    case TSeekOrigin::soBeginning:
        base = 0;
        break;
    case TSeekOrigin::soCurrent:
        base = m_position;
        break;
    case TSeekOrigin::soEnd:
        base = m_size;
        break;
    // An unknown origin keeps the position.
    default:
        base = m_position;
        offset = 0;
        break;
    }
    int64_t position = 0;
    // On overflow a negative move ends at 0 and a positive one at the window's end.
    if (__builtin_add_overflow(base, offset, &position))
        position = offset < 0 ? 0 : m_size;
    m_position = std::clamp<int64_t>(position, 0, m_size);
    // The inner stream is moved even without a transfer, so it stands where the window's position
    // says.
    m_stream->Seek(m_offset + m_position, TSeekOrigin::soBeginning);
    return m_position;
}
