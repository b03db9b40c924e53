/*
 * MakeZip builds a zip with libzip in a temporary folder and returns its bytes; the folder goes
 * away when the function returns. The other helpers tie tests to the build's product.ini: pointing
 * ProductSettings at it, reading a Product value straight from the file, and writing that value
 * back over a test's override.
 */
#include "tests/player/ZipFixture.h"

#include "foundation/ProductSettings.h"
#include "rtl/MemIni.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

QByteArray MakeZip(const std::vector<ZipEntry> &entries)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("p.zip")));
    int error = 0;
    zip_t *za = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(za, nullptr);
    if (!za)
        return {};
    for (const ZipEntry &e : entries) {
        // A freep of 0 means libzip never frees the buffer. It must outlive zip_close, and it
        // does, because the caller holds entries.
        zip_source_t *src = zip_source_buffer(za, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        const QByteArray name = e.name.toUtf8();
        const zip_int64_t index = e.name.endsWith(QLatin1Char('/'))
                                      ? zip_dir_add(za, name.constData(), ZIP_FL_ENC_UTF_8)
                                      : zip_file_add(za, name.constData(), src, ZIP_FL_ENC_UTF_8);
        // A folder entry takes no source, so the unused one is freed here; zip_file_add keeps the
        // file's source.
        if (e.name.endsWith(QLatin1Char('/')))
            zip_source_free(src);
        EXPECT_GE(index, 0) << name.constData();
        // The Unix mode sits in the top 16 bits of the external attributes; for example, 0120777
        // marks a link.
        if (e.mode != 0)
            zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(e.mode) << 16);
    }
    EXPECT_EQ(zip_close(za), 0);
    QFile f(QString::fromLocal8Bit(path));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void UseBuildProductSettings()
{
    ProductSettings::SetFileName(QStringLiteral(VELCREST_BINARY_DIR "/product/product.ini"));
}

QString BuildProductValue(const QString &key)
{
    return TMemIniFile(QStringLiteral(VELCREST_BINARY_DIR "/product/product.ini"))
        .ReadString(QStringLiteral("Product"), key, QString());
}

void RestoreProductValue(const QString &key)
{
    ProductSettings::SetValue(key, BuildProductValue(key));
}

QString TestHome()
{
    return QDir::homePath();
}
