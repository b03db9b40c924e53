/*
 * Tests HostToAscii, which splits a host on dots, leaves all-ASCII labels as they are, and writes
 * the others as "xn--" followed by PunycodeEncode's output. PunycodeEncode is tested on its own:
 * called with a null buffer it reports the length it needs, and with too little room it reports
 * BigOutput. The results are checked against the RFC 3492 samples, a label whose deltas overflow
 * 32 bits, and random labels encoded by Python's codec.
 */
#include "foundation/suPunyCodeUnit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

TEST(HostToAscii, ConvertsEachNonAsciiLabel)
{
    const struct
    {
        // Empty labels and an empty host pass through as they are. The emoji case shows that a
        // surrogate pair is encoded as one code point.
        const char *host, *ascii;
    } cases[] = {
        {"пример", "xn--e1afmkfd"},
        {"bücher", "xn--bcher-kva"},
        {"a.b", "a.b"},
        {"a..b", "a..b"},
        {"", ""},
        {".", "."},
        {"bücher.example.пример", "xn--bcher-kva.example.xn--e1afmkfd"},
        // A character outside the Basic Multilingual Plane is one code point, not two halves.
        {"a\xF0\x9F\x98\x80"
         "b",
         "xn--ab-no82a"},
        // Upper-case basic characters are copied as they are; no other mapping is made.
        {"Bücher", "xn--Bcher-kva"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HostToAscii(QString::fromUtf8(c.host)), QByteArray(c.ascii)) << c.host;
}

TEST(HostToAscii, EncodesTheRfc3492Samples)
{
    // Section 7.1 of RFC 3492 (without its mixed-case annotations, which this encoder does not
    // write: the basic characters keep their case, the digits are lower case).
    const struct
    {
        const char *label, *encoded;
    } cases[] = {
        {"ليهمابتكلموشعربي؟", "egbpdaj6bu4bxfgehfvwxn"},
        {"他们为什么不说中文", "ihqwcrb4cv8a8dqg056pqjye"},
        {"他們爲什麽不說中文", "ihqwctvzc91f659drss3x8bo0yb"},
        {"Pročprostěnemluvíčesky", "Proprostnemluvesky-uyb24dma41a"},
        {"למההםפשוטלאמדבריםעברית", "4dbcagdahymbxekheh6e0a7fei0b"},
        {"यहलोगहिन्दीक्योंनहींबोलसकतेहैं", "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
        {"なぜみんな日本語を話してくれないのか", "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
        {"세계의모든사람들이한국어를이해한다면얼마나좋을까",
         "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
        {"почемужеонинеговорятпорусски", "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
        {"PorquénopuedensimplementehablarenEspañol", "PorqunopuedensimplementehablarenEspaol-fmd56a"},
        {"TạisaohọkhôngthểchỉnóitiếngViệt", "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
        {"3年B組金八先生", "3B-ww4c5e180e575a65lsy2b"},
        {"安室奈美恵-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
        {"Hello-Another-Way-それぞれの場所", "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
        {"ひとつ屋根の下2", "2-u9tlzr9756bt3uc0v"},
        {"MajiでKoiする5秒前", "MajiKoi5-783gue6qz075azm5e"},
        {"パフィーdeルンバ", "de-jg4avhby1noc0d"},
        {"そのスピードで", "d9juau41awczczp"},
    };
    // The samples list only the encoded part, so "xn--" is prefixed to each.
    for (const auto &c : cases)
        EXPECT_EQ(HostToAscii(QString::fromUtf8(c.label)), "xn--" + QByteArray(c.encoded)) << c.label;
}

TEST(HostToAscii, LeavesALabelThatOverflowsUnchanged)
{
    // 4,100 basic characters make (0x10FFFF - 0x80) x 4,101 deltas, past 32 bits.
    const QString label = QString(4100, QLatin1Char('a')) + QString::fromUcs4(U"\U0010FFFF");
    // The overflowing label is copied back unchanged as UTF-8, and the rest of the host, here
    // "x.", is still handled.
    EXPECT_EQ(HostToAscii(QStringLiteral("x.") + label), "x." + label.toUtf8());
    // Below that it still converts.
    const QString shorter = QString(3000, QLatin1Char('a')) + QString::fromUcs4(U"\U0010FFFF");
    EXPECT_TRUE(HostToAscii(shorter).startsWith("xn--" + QByteArray(3000, 'a') + '-'));
}

TEST(PunycodeEncode, CountsAndReportsShortOutput)
{
    const std::vector<uint32_t> input{'b', 0xFC, 'c', 'h', 'e', 'r'};
    uint32_t length = 0;
    // A null buffer with a length of 0 succeeds and sets the length to the full output size.
    // "bcher-kva" is 5 basic characters, '-' and 3 digits, so 9.
    ASSERT_EQ(PunycodeEncode(input.data(), input.size(), nullptr, length), TPunycodeStatus::Success);
    EXPECT_EQ(length, 9u); // "bcher-kva"
    char buffer[16] = {};
    // Every room from 0 to 8 is one short or more, and each must be refused with BigOutput.
    for (uint32_t room = 0; room < length; ++room) {
        uint32_t n = room;
        EXPECT_EQ(PunycodeEncode(input.data(), input.size(), buffer, n), TPunycodeStatus::BigOutput) << room;
    }
    uint32_t n = length;
    // With exact room the call succeeds and leaves in n the number of characters written.
    ASSERT_EQ(PunycodeEncode(input.data(), input.size(), buffer, n), TPunycodeStatus::Success);
    EXPECT_EQ(QByteArray(buffer, n), "bcher-kva");
}

// Random labels against Python's own punycode codec, an encoder written independently of ours.
TEST(HostToAscii, MatchesAnIndependentEncoder)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // The comparison needs a python3 on the path; without one the test is skipped.
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    // A fixed seed makes the 300 labels the same on every run.
    QRandomGenerator random(20261214);
    // Inclusive code point ranges, two of them above U+FFFF, so surrogate pairs are exercised too.
    const char32_t pools[][2] = {{0x61, 0x7A},     {0xC0, 0x24F},    {0x400, 0x4FF},     {0x3040, 0x30FF},
                                 {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0x1F300, 0x1F64F}, {0x20000, 0x2A6DF}};
    QStringList labels;
    for (int i = 0; i < 300; ++i) {
        QString label;
        const int length = 1 + int(random.bounded(30));
        for (int k = 0; k < length; ++k) {
            const auto &pool = pools[random.bounded(int(std::size(pools)))];
            const char32_t c = pool[0] + char32_t(random.bounded(quint32(pool[1] - pool[0] + 1)));
            label += QString::fromUcs4(&c, 1);
        }
        // An all-ASCII label is left as it is by HostToAscii but would still be encoded by Python,
        // so a non-ASCII character is appended.
        if (label.toLatin1() == label.toUtf8()) // ASCII only: not encoded
            label += QChar(0x44F);
        labels << label;
    }
    QProcess process;
    process.start(python,
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys\n"
                                  "for l in sys.stdin.buffer.read().decode('utf-8').split('\\n'):\n"
                                  "    sys.stdout.write('xn--' + l.encode('punycode').decode() + '\\n')\n")});
    ASSERT_TRUE(process.waitForStarted());
    process.write(labels.join(QLatin1Char('\n')).toUtf8());
    // Closing the write side gives Python end of input, so its read returns.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(30000));
    const QList<QByteArray> expected = process.readAllStandardOutput().split('\n');
    // The final newline leaves an extra empty element after the split, hence at least, not equal.
    ASSERT_GE(expected.size(), labels.size());
    for (int i = 0; i < labels.size(); ++i)
        EXPECT_EQ(HostToAscii(labels[i]), expected[i]) << labels[i].toStdString();
}

} // namespace
