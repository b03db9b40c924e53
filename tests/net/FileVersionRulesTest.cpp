// The same-file-or-changed rule the download worker runs every answer's body through: which bytes
// are compared, which are kept, when an unknown version is proven, and what If-Range carries.

#include "net/FileVersion.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using net::VersionStand;

const QStringList kA = {"etag \"a\""};
const QStringList kB = {"etag \"b\""};

// A held list over `content`, with the ranges [from, to) held.
struct Held
{
    explicit Held(const QByteArray &c, std::vector<std::pair<int64_t, int64_t>> ranges,
                  QStringList versions = kA)
        : content(c), list(false),
          version(list, [this](int64_t offset, void *buffer, int64_t count) -> int64_t {
              if (!list.CheckForFullDuplicating(offset, count))
                  return -1;
              std::memcpy(buffer, content.constData() + offset, static_cast<size_t>(count));
              return count;
          })
    {
        for (const auto &[from, to] : ranges)
            list.UpdateRange(from, to - from);
        list.SetVersions(versions.isEmpty() ? QStringList() : QStringList{versions.join(QLatin1Char('\n'))});
    }

    // Passes `bytes` at `pos` in blocks of 1,000: the new bytes kept; `same`: no held byte differed.
    QByteArray Pass(const QByteArray &bytes, int64_t pos, bool *same = nullptr)
    {
        QByteArray kept;
        bool ok = true;
        for (qsizetype at = 0; ok && at < bytes.size(); at += 1000)
            ok = version.Pass(bytes.constData() + at, pos + at, std::min<qsizetype>(1000, bytes.size() - at),
                              [&](const char *data, int64_t, int64_t n, bool held, bool keep) {
                                  if (keep && !held)
                                      kept.append(data, n);
                              });
        if (same)
            *same = ok;
        return kept;
    }

    QByteArray content;
    TkrDownloadedChunks list;
    net::TFileVersion version;
};

QByteArray Bytes(int64_t size, char seed)
{
    QByteArray b(size, '\0');
    for (int64_t i = 0; i < size; ++i)
        b[static_cast<qsizetype>(i)] = static_cast<char>(seed + i * 7 + i / 251);
    return b;
}

TEST(FileVersionRules, WhatIsKeptOfAnAnswer)
{
    const QByteArray file = Bytes(10000, 1);
    QByteArray other = file;
    other[9500] = static_cast<char>(other[9500] + 1);
    struct Case
    {
        const char *name;
        std::vector<std::pair<int64_t, int64_t>> held;
        QStringList known, validators;
        QByteArray body;
        int64_t from;
        VersionStand stand;
        bool same;
        int64_t kept; // new bytes kept of the body
    };
    const Case cases[] = {
        {"known version", {{0, 3000}}, kA, kA, file.mid(2000), 2000, VersionStand::Known, true, 7000},
        {"known version, other held bytes",
         {{0, 3000}, {9000, 10000}},
         kA,
         kA,
         other.mid(2000),
         2000,
         VersionStand::Known,
         false,
         6000},
        {"nothing held", {}, kA, kB, file, 0, VersionStand::Adopted, true, 10000},
        {"no validators anywhere",
         {{0, 3000}},
         {},
         {},
         file.mid(2000),
         2000,
         VersionStand::SizeOnly,
         true,
         7000},
        // On trial: kept only once every held byte is compared.
        {"unknown tag passing all held bytes",
         {{0, 3000}},
         kA,
         kB,
         file,
         0,
         VersionStand::OnTrial,
         true,
         7000},
        {"unknown tag, held bytes further on",
         {{0, 3000}, {8000, 9000}},
         kA,
         kB,
         file,
         0,
         VersionStand::OnTrial,
         true,
         1000},
        {"unknown tag past the held bytes",
         {{0, 3000}},
         kA,
         kB,
         file.mid(5000),
         5000,
         VersionStand::OnTrial,
         true,
         0},
        {"no tag where one is known", {{0, 3000}}, kA, {}, file, 0, VersionStand::OnTrial, true, 7000},
        {"a tag where none was known", {{0, 3000}}, {}, kB, file, 0, VersionStand::OnTrial, true, 7000},
        {"a tag where none was known, past some held bytes",
         {{0, 3000}},
         {},
         kB,
         file.mid(1000),
         1000,
         VersionStand::OnTrial,
         true,
         0},
        {"unknown tag, a far edit in held bytes",
         {{0, 3000}, {9000, 10000}},
         kA,
         kB,
         other,
         0,
         VersionStand::OnTrial,
         false,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Held held(file, c.held, c.known);
        EXPECT_EQ(held.version.Begin(c.validators, true, false, false), c.stand);
        bool same = false;
        const QByteArray kept = held.Pass(c.body, c.from, &same);
        EXPECT_EQ(same, c.same);
        EXPECT_EQ(kept.size(), c.kept);
    }
}

TEST(FileVersionRules, AProofAddsUpUnderOneVersionOnly)
{
    const QByteArray file = Bytes(100000, 2);
    // One tag: three answers of 20,000 bytes from where the proof goes on prove it.
    {
        Held held(file, {{0, 30000}, {50000, 60000}});
        EXPECT_EQ(held.version.Begin(kB, true, false, false), VersionStand::OnTrial);
        held.Pass(file.mid(90000, 1000), 90000);
        EXPECT_TRUE(held.version.Hopeless(91000, 307200));
        EXPECT_FALSE(held.version.Grew());
        EXPECT_EQ(held.version.ProofFrom(), 0);
        EXPECT_EQ(held.version.IfRange(), QByteArray("\"a\""));
        int answers = 0;
        while (held.version.ProofFrom() >= 0 && answers < 10) {
            const int64_t from = held.version.ProofFrom();
            EXPECT_EQ(held.version.Begin(kB, true, false, true), VersionStand::OnTrial);
            held.Pass(file.mid(from, 20000), from);
            EXPECT_TRUE(held.version.Grew());
            ++answers;
        }
        EXPECT_EQ(answers, 3);
        EXPECT_EQ(held.list.Versions(), QStringList({"etag \"a\"", "etag \"b\""}));
        EXPECT_EQ(held.version.Begin(kB, true, false, false), VersionStand::Known);
        // Two versions known: no If-Range, every node answers with a range.
        EXPECT_EQ(held.version.IfRange(), QByteArray());
        // Until another unknown one follows: then If-Range names the first again, for good.
        held.version.Begin({QStringLiteral("etag \"c\"")}, true, false, false);
        EXPECT_EQ(held.version.IfRange(), QByteArray("\"a\""));
        held.version.Begin(kB, true, true, false);
        EXPECT_EQ(held.version.IfRange(), QByteArray("\"a\""));
    }
    // Another node answers If-Range with all of the file under its own tag: If-Range goes.
    {
        Held held(file, {{0, 30000}});
        held.version.Begin(kB, false, true, false);
        EXPECT_EQ(held.version.IfRange(), QByteArray());
        EXPECT_EQ(held.version.ProofFrom(), -1); // a whole answer passes them whatever is asked
    }
    // A fresh tag on every answer: no answer takes another's proof further.
    {
        Held held(file, {{0, 30000}});
        for (int i = 0; i < 5; ++i) {
            held.version.Begin({QStringLiteral("etag \"n%1\"").arg(i)}, true, false, i > 0);
            held.Pass(file.mid(10000 * i, 10000), 10000 * i);
            EXPECT_FALSE(held.version.Grew());
        }
        EXPECT_EQ(held.list.Versions(), kA);
    }
    // Known versions answer the requests for the proof twice in a row: the trial waits no more.
    {
        Held held(file, {{0, 30000}});
        held.version.Begin(kB, true, false, false);
        EXPECT_EQ(held.version.ProofFrom(), 0);
        held.version.Begin(kA, true, false, true);
        EXPECT_EQ(held.version.ProofFrom(), 0);
        held.version.Begin(kA, true, false, true);
        EXPECT_EQ(held.version.ProofFrom(), -1);
    }
}

TEST(FileVersionRules, IfRangeNamesTheOneKnownVersion)
{
    const QByteArray file = Bytes(100, 3);
    struct Case
    {
        const char *name;
        QStringList versions;
        QByteArray ifRange;
    };
    const Case cases[] = {
        {"none", {}, ""},
        {"a tag and its date", {"etag \"a\"\ndate Mon, 14 Dec 2026 10:00:00 GMT"}, "\"a\""},
        {"a date", {"date Mon, 14 Dec 2026 10:00:00 GMT"}, "Mon, 14 Dec 2026 10:00:00 GMT"},
        {"two", {"etag \"a\"", "etag \"b\""}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Held held(file, {{0, 10}}, {});
        held.list.SetVersions(c.versions);
        EXPECT_EQ(held.version.IfRange(), c.ifRange);
    }
}

} // namespace
