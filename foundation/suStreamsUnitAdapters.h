#pragma once
// More IStream adapters of the stream unit: a file loaded whole into memory, a compiled-in resource,
// a memory stream whose clones share its bytes, and a TStream window over part of another TStream.

#include "foundation/suStreamsUnit.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Raised when a module carries no resource of the name asked for: "Resource %s not found".
VELCREST_DECLARE_EXCEPTION(EResNotFound, Exception);

// A module's compiled-in resources: the Qt resources under a root path. The program's own module
// is ":/", every resource it carries; a resource file's prefix (":/installer") is a module of its own.
struct TResourceModule
{
    QString Root = QStringLiteral(":/");

    // The resource path of `name` in this module.
    QString PathOf(const QString &name) const;
};

// The program's own resources.
TResourceModule MainInstance();

// A read-only stream over the bytes of the resource `name` of `module` (the bytes stay where the
// program carries them). A missing resource, or a folder of resources, raises EResNotFound; writing
// raises EStreamError "Can't write to a read-only resource stream".
class TResourceStream : public TCustomMemoryStream
{
public:
    TResourceStream(const TResourceModule &module, const QString &name);

    int32_t Write(const void *buffer, int32_t count) override;

private:
    QByteArray m_bytes;
};

// The whole file `fileName` loaded into memory that the adapter owns; the file is not kept open.
// Open failures raise the run time's EFOpenError. Clone loads the file again into a new adapter
// (E_FAIL, with the failure's text as error info, when that fails).
class TsuIFileMemoryStream : public TsuStreamAdapter
{
public:
    explicit TsuIFileMemoryStream(const QString &fileName);

    HRESULT Clone(std::shared_ptr<IStream> *out) override;

    const QString &FileName() const { return m_fileName; }

private:
    QString m_fileName;
};

// An IStream over a stream opened on a resource, owned or referenced, that remembers the resource's
// module and name: Clone opens the resource again as an owned TResourceStream in a new adapter with
// the same module and name (E_FAIL, with the failure's text as error info, when it is gone).
class TsuResourceStreamAdapter : public TsuStreamAdapter
{
public:
    TsuResourceStreamAdapter(std::unique_ptr<TStream> stream, const TResourceModule &module, const QString &name);
    TsuResourceStreamAdapter(TStream &stream, const TResourceModule &module, const QString &name);
    // An adapter over the resource `name` of `module`, opened now; raises EResNotFound.
    static std::shared_ptr<TsuResourceStreamAdapter> Open(const TResourceModule &module, const QString &name);

    HRESULT Clone(std::shared_ptr<IStream> *out) override;

    const TResourceModule &Module() const { return m_module; }
    const QString &ResourceName() const { return m_name; }

private:
    TResourceModule m_module;
    QString m_name;
};

// An IStream over a memory stream the adapter owns. A clone is a new adapter over a TsuInMemoryStream
// on the same bytes, with a position of its own: a write through either shows in both. The block
// lives as long as the adapter or any clone of it; a clone follows the size the block has now, and
// its writes never grow it (a write past the end fails with "Stream write error").
class TsuMemoryStreamAdapter : public TsuStreamAdapter
{
public:
    explicit TsuMemoryStreamAdapter(std::unique_ptr<TMemoryStream> stream = std::make_unique<TMemoryStream>());

    HRESULT Clone(std::shared_ptr<IStream> *out) override;

    // The bytes of the shared block.
    QByteArray Bytes() const { return m_block->Bytes(); }

private:
    explicit TsuMemoryStreamAdapter(std::shared_ptr<TMemoryStream> block);
    TsuMemoryStreamAdapter(std::shared_ptr<TMemoryStream> block, std::unique_ptr<TStream> view);

    std::shared_ptr<TMemoryStream> m_block;
};

// A window of `size` bytes at `offset` of another TStream, owned or referenced, with a position of
// its own (0..size). A seek computes the position from the origin (an unknown origin keeps it),
// clamps it to 0..size and moves the inner stream to offset + position. Reads and writes start at
// offset + position of the inner stream and are cut at the window's end.
class TsuPartStream : public TStream
{
public:
    TsuPartStream(TStream &stream, int64_t offset, int64_t size);
    TsuPartStream(std::unique_ptr<TStream> stream, int64_t offset, int64_t size);
    ~TsuPartStream() override;

    int32_t Read(void *buffer, int32_t count) override;
    int32_t Write(const void *buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    int64_t Offset() const { return m_offset; }
    int64_t WindowSize() const { return m_size; }

private:
    // Moves the inner stream to offset + position; the count that fits the window from there.
    int32_t placeInner(int32_t count);

    std::unique_ptr<TStream> m_owned;
    TStream *m_stream;
    int64_t m_size;
    int64_t m_position = 0;
    int64_t m_offset;
};
