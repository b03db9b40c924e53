// lltool: turns a translation table in its text form into the binary language file the programs
// carry.
//   lltool TABLE.tsv OUTPUT.bin
#include "foundation/llBinaryLangFileUnit.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"
#include "tools/lltool/LangTableText.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>

// Exit code 2 marks a wrong argument count, 1 a failed conversion and 0 success.
int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: lltool TABLE.tsv OUTPUT.bin\n");
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    try {
        QFile in(input);
        if (!in.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("cannot read: ") + in.errorString());
        TllBinaryLangData table;
        // The table is decoded as UTF-8 whatever the locale; LoadLangTable fills `table` and
        // reports problems by raising, which the handler below reports.
        LoadLangTable(QString::fromUtf8(in.readAll()), table);

        TMemoryStream bytes;
        table.SaveToStream(bytes);
        QSaveFile out(output); // written whole or not at all
        // A short write counts as a failure too, so commit, which replaces OUTPUT, is reached only
        // once every byte was accepted.
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes.Bytes()) != bytes.Bytes().size() ||
            !out.commit())
            throw Exception(QStringLiteral("cannot write %1: %2").arg(output, out.errorString()));
        std::printf("%s: %d groups, %d translations\n", argv[2], table.GroupCount(),
                    table.TranslationCount());
        return 0;
    } catch (const std::exception &e) {
        // Each error is reported against the input name argv[1], even one raised while writing the
        // output.
        std::fprintf(stderr, "lltool: %s: %s\n", argv[1], ExceptionText(e).toLocal8Bit().constData());
        return 1;
    }
}
