// The further adapters of the stream unit: resources, files loaded whole, shared memory blocks and
// TStream windows.

#include "foundation/suStreamsUnitAdapters.h"
#include "tests/support/CyclicBytes.h"
#include "tests/support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Rewinds through a TOleStream before reading, so whatever position the stream was left at does
// not affect the result.
QByteArray readAll(const std::shared_ptr<IStream> &stream)
{
    TOleStream ole(stream);
    ole.SetPosition(0);
    return ole.ReadAll();
}

// Clone reports through an out parameter; a failure here leaves the returned pointer empty.
std::shared_ptr<IStream> cloneOf(IStream &stream)
{
    std::shared_ptr<IStream> clone;
    EXPECT_EQ(stream.Clone(&clone), S_OK);
    return clone;
}

const TResourceModule kTests{QStringLiteral(":/tests")};

QString tempPath(const QString &name)
{
    // Joins the TMPDIR environment value and the name with '/'.
    return QString::fromLocal8Bit(qgetenv("TMPDIR")) + QLatin1Char('/') + name;
}
} // namespace

TEST(ResourceStreamAdapter, ReadsCompiledInResourcesAndClonesThem)
{
    std::shared_ptr<TsuResourceStreamAdapter> adapter =
        TsuResourceStreamAdapter::Open(kTests, QStringLiteral("pattern.bin"));
    EXPECT_EQ(readAll(adapter), CyclicBytes(3000));
    std::shared_ptr<IStream> clone = cloneOf(*adapter);
    ASSERT_TRUE(clone);
    // The clone reopens the same resource and reads the same 3,000 bytes.
    EXPECT_EQ(readAll(clone), CyclicBytes(3000));
    // Each has its own position.
    char byte = 0;
    adapter->Seek(7, STREAM_SEEK_SET, nullptr);
    clone->Seek(0, STREAM_SEEK_SET, nullptr);
    // The original was moved to 7, yet the clone reads the first byte, which shows that each keeps
    // its own position.
    clone->Read(&byte, 1, nullptr);
    EXPECT_EQ(byte, 0);
    // The program's own module holds the same resource under its full path.
    EXPECT_EQ(TResourceStream(MainInstance(), QStringLiteral("tests/pattern.bin")).ReadAll(),
              CyclicBytes(3000));

    // Resources are read-only.
    uint32_t done = 9;
    // The write is refused with STG_E_CANTSAVE, and the first byte read afterwards is still the
    // original.
    EXPECT_EQ(adapter->Write("x", 1, &done), STG_E_CANTSAVE);
    EXPECT_EQ(readAll(adapter).left(1), CyclicBytes(1));
}

TEST(ResourceStreamAdapter, MissingResourcesAreNotFound)
{
    for (const char *name : {"missing.bin", "", "tests"}) {
        SCOPED_TRACE(name);
        // "tests" is looked up in the main module, where it is only a path prefix of
        // tests/pattern.bin, not a resource of its own.
        const TResourceModule module = QByteArray(name) == "tests" ? MainInstance() : kTests;
        try {
            TResourceStream stream(module, QString::fromUtf8(name));
            ADD_FAILURE() << "opened";
        } catch (const EResNotFound &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Resource %1 not found").arg(QString::fromUtf8(name)));
        }
    }
    // An adapter made over some stream with a name that its module lacks can't be cloned.
    TsuResourceStreamAdapter adapter(std::make_unique<TMemoryStream>(CyclicBytes(10)), kTests,
                                     QStringLiteral("gone.bin"));
    // The out pointer starts non-empty, which shows that a failing Clone clears it.
    std::shared_ptr<IStream> clone = std::make_shared<TsuStreamAdapter>(std::make_unique<TMemoryStream>());
    EXPECT_EQ(adapter.Clone(&clone), E_FAIL);
    EXPECT_FALSE(clone);
    EXPECT_THROW(OleCheck(E_FAIL), EOleSysError);
}

TEST(IFileMemoryStream, HoldsTheFileAsItWasAndClonesLoadItAgain)
{
    const QString path = tempPath(QStringLiteral("loaded.bin"));
    WriteTestFile(path, CyclicBytes(500));
    // The adapter loads the whole file when it is made, so rewriting the file does not change what
    // it reads.
    auto adapter = std::make_shared<TsuIFileMemoryStream>(path);
    WriteTestFile(path, QByteArray("changed"));
    EXPECT_EQ(readAll(adapter), CyclicBytes(500));
    // A clone loads the file again from its path and sees the new contents.
    EXPECT_EQ(readAll(cloneOf(*adapter)), QByteArray("changed"));

    ASSERT_TRUE(QFile::remove(path));
    std::shared_ptr<IStream> clone;
    // With the file removed, Clone fails with E_FAIL and clears its out pointer, and making a new
    // adapter throws EFOpenError.
    EXPECT_EQ(adapter->Clone(&clone), E_FAIL);
    EXPECT_FALSE(clone);
    EXPECT_THROW(TsuIFileMemoryStream{path}, EFOpenError);
}

TEST(MemoryStreamAdapter, ClonesShareTheBytesWithPositionsOfTheirOwn)
{
    auto adapter = std::make_shared<TsuMemoryStreamAdapter>();
    ASSERT_EQ(adapter->Write("hello", 5, nullptr), S_OK);
    std::shared_ptr<IStream> clone = cloneOf(*adapter);
    ASSERT_TRUE(clone);
    EXPECT_EQ(readAll(clone), QByteArray("hello"));

    // A write through the clone shows in the original.
    clone->Seek(0, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(clone->Write("J", 1, nullptr), S_OK);
    EXPECT_EQ(adapter->Bytes(), QByteArray("Jello"));

    // The original grows (its block moves); the clone follows it, and never grows it itself.
    const QByteArray more = CyclicBytes(1 << 20);
    adapter->Seek(0, STREAM_SEEK_END, nullptr);
    ASSERT_EQ(adapter->Write(more.constData(), static_cast<uint32_t>(more.size()), nullptr), S_OK);
    EXPECT_EQ(readAll(clone), QByteArray("Jello") + more);
    uint32_t done = 9;
    clone->Seek(0, STREAM_SEEK_END, nullptr);
    // A clone cannot extend the shared bytes: a write at the end is refused, and the size stays 5
    // plus 1 MiB.
    EXPECT_EQ(clone->Write("!", 1, &done), STG_E_CANTSAVE);
    EXPECT_EQ(adapter->Bytes().size(), 5 + more.size());

    // The bytes live on with the last clone.
    std::shared_ptr<IStream> second = cloneOf(*clone);
    adapter.reset();
    clone.reset();
    EXPECT_EQ(readAll(second).left(5), QByteArray("Jello"));
}

TEST(PartStream, SeeksClampToTheWindow)
{
    TMemoryStream inner(CyclicBytes(1000));
    // A 10-byte window starting at offset 100 of the inner stream.
    TsuPartStream window(inner, 100, 10);
    struct Case
    {
        int64_t from;
        int64_t offset;
        TSeekOrigin origin;
        int64_t expected;
    } cases[] = {
        {3, 0, TSeekOrigin::soEnd, 10},         {3, -4, TSeekOrigin::soEnd, 6},
        {3, 4, TSeekOrigin::soCurrent, 7},      {3, -1, TSeekOrigin::soBeginning, 0},
        {3, 11, TSeekOrigin::soBeginning, 10},  {3, INT64_MAX, TSeekOrigin::soCurrent, 10},
        {3, 5, static_cast<TSeekOrigin>(7), 3}, // an unknown origin keeps the position
    };
    for (const Case &c : cases) {
        window.Seek(c.from, TSeekOrigin::soBeginning);
        EXPECT_EQ(window.Seek(c.offset, c.origin), c.expected) << c.offset;
        EXPECT_EQ(inner.Position(), 100 + c.expected); // every seek moves the inner stream
    }
}

TEST(PartStream, ReadsAndWritesStayInsideTheWindow)
{
    auto owned = std::make_unique<TMemoryStream>(CyclicBytes(1000));
    TMemoryStream *inner = owned.get();
    // This window owns the inner stream, and inner stays a raw view used only to move the stream
    // and check it.
    TsuPartStream window(std::move(owned), 100, 10);
    char buffer[64];
    // Another user of the inner stream moved it: the window still reads its own bytes.
    inner->Seek(700, TSeekOrigin::soBeginning);
    // Reading starts at the window's own position, so moving the inner stream to 700 does not
    // change which bytes come back.
    EXPECT_EQ(window.Read(buffer, 4), 4);
    EXPECT_EQ(QByteArray(buffer, 4), CyclicBytes(1000).mid(100, 4));
    // Only 6 of the 10 bytes remain after the first 4, and the read after that returns 0.
    EXPECT_EQ(window.Read(buffer, 64), 6);
    EXPECT_EQ(window.Read(buffer, 64), 0);
    EXPECT_EQ(window.Size(), 10);

    window.Seek(5, TSeekOrigin::soBeginning);
    const QByteArray ws(20, 'w');
    // From position 5 only 5 of the 20 bytes fit. The byte at inner offset 110, just past the
    // window, must keep its original value.
    EXPECT_EQ(window.Write(ws.constData(), 20), 5);
    EXPECT_EQ(window.Position(), 10);
    EXPECT_EQ(inner->Bytes().mid(100, 11),
              CyclicBytes(1000).mid(100, 5) + QByteArray(5, 'w') + CyclicBytes(1000).mid(110, 1));
    // A negative count writes nothing and returns 0.
    EXPECT_EQ(window.Write(ws.constData(), -1), 0);
}
