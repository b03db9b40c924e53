// fuzz_seeds OUT: writes the small seed corpora of the fuzz targets into OUT/<target>/, each input
// made by the project's own writers (the containers come from vcppack, see CMakeLists.txt).

#include "foundation/Configurator.h"
#include "foundation/MD5.h"
#include "foundation/llBinaryLangFileUnit.h"
#include "foundation/nqStreamParserUtils.h"
#include "foundation/suCryptUtilsUnit.h"
#include "foundation/vcUserSettingsUnit.h"
#include "fuzz/FuzzSupport.h"
#include "net/HttpHeaderText.h"
#include "net/krDownloadedChunksUnit.h"
#include "net/vcNetCacheCleanerMac.h"
#include "net/vcNetProxyUnit.h"
#include "platform/Folders.h"
#include "player/vcDownloadPlayersUtilsUnit.h"
#include "rtl/MemIni.h"
#include "tools/vcppack/VcpWriter.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <sys/stat.h>
#include <zip.h>

namespace {
QString g_out;

void put(const char *target, const char *name, const QByteArray &bytes)
{
    const QString folder = g_out + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(folder);
    QFile f(folder + QLatin1Char('/') + QLatin1String(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", qPrintable(f.fileName()));
        std::exit(1);
    }
}

QByteArray readFile(const QString &name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fuzz_seeds: cannot read %s\n", qPrintable(name));
        std::exit(1);
    }
    return f.readAll();
}

struct ZipItem
{
    const char *name;
    QByteArray data;
    unsigned mode; // Unix mode, S_IFLNK for a link whose target is `data`; 0 for none
};

QByteArray zipOf(const std::vector<ZipItem> &items)
{
    const QString path = fuzz::Home() + QStringLiteral("/seed.zip");
    QFile::remove(path);
    int error = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za)
        std::exit(1);
    for (const ZipItem &item : items) {
        const bool folder = QByteArray(item.name).endsWith('/');
        zip_int64_t index;
        if (folder) {
            index = zip_dir_add(za, item.name, ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t *src =
                zip_source_buffer(za, item.data.constData(), zip_uint64_t(item.data.size()), 0);
            index = zip_file_add(za, item.name, src, ZIP_FL_ENC_UTF_8);
        }
        if (index < 0)
            std::exit(1);
        if (item.mode)
            zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(item.mode) << 16);
    }
    if (zip_close(za) != 0)
        std::exit(1);
    return readFile(path);
}

QByteArray rangeMap(std::initializer_list<std::pair<int64_t, int64_t>> pieces, int64_t fullSize)
{
    TkrDownloadedChunks list(false);
    list.SetFullSize(fullSize);
    for (const auto &[offset, len] : pieces)
        list.UpdateRange(offset, len);
    TMemoryStream out;
    list.SaveToStream(out);
    return out.Bytes();
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds OUT CONFIG.xml\n");
        return 2;
    }
    fuzz::Init();
    g_out = QFile::decodeName(argv[1]);
    const QString xml = QString::fromUtf8(readFile(QFile::decodeName(argv[2])));
    const TAESKey key = fuzz::CipherKey();

    // The configuration tree: the sample and the tree's own rewrite of it.
    TConfigurator config;
    config.SetXML(xml);
    put("configurator", "config.xml", xml.toUtf8());
    put("configurator", "rewritten.xml", config.GetXML().toUtf8());

    // The bare config entry (the containers with it are made by vcppack).
    put("vcp_config", "entry.bin", vcp::EncipheredConfig(xml, key));
    put("vcp_reader", "damaged.vcp",
        vcp::ContainerHeader() + vcp::Entry("config", "abc") + vcp::EntryHeader("video", 1000));

    // Enciphered texts and Base64.
    put("cipher_text", "config.txt", EncryptStringWithKey(config.GetVariable("Params", "ID"), key).toUtf8());
    put("cipher_text", "version.txt", EncryptStringWithKey(QStringLiteral("2"), key).toUtf8());
    put("cipher_text", "base64.txt", BytesToBase64(QByteArray("\x00\x01\xfe\xff seed", 9)).toUtf8());

    // Digests, keys and integer text.
    put("hex_keys", "digest.txt", MD5DigestToHex(MD5OfString(QStringLiteral("seed"))).toUtf8());
    put("hex_keys", "key.txt", QByteArray(fuzz::kCipherKeyHex).toUpper());
    put("hex_keys", "setting.txt", "0x7FFFFFFF");
    put("hex_keys", "int.txt", "-2147483648");

    // Addresses, form fields and host names.
    put("url_tools", "address.txt", "ftp://u:p@h:21/a/b/c.txt?x=1#f");
    put("url_tools", "relative.txt", "site\\dir/page.html#top?next=/c/d");
    put("url_tools", "hosts.txt", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.b\xc3\xbc" "cher..a\xf0\x9f\x98\x80" "b");
    put("url_tools", "form.txt", "hash=ab12\nos=mac os\nnoseparator\na=b=c");

    // Range maps.
    put("range_map", "empty.map", rangeMap({}, 0));
    put("range_map", "pieces.map", rangeMap({{0, 100}, {200, 50}, {251, 10}, {1000000, 4096}}, 2000000));
    put("range_map", "whole.map", rangeMap({{0, 65536}}, 65536));
    // A cache entry's data file length (LE16), then its map.
    put("cache_map", "pieces.bin", QByteArray("\x00\x04", 2) + rangeMap({{0, 100}, {200, 50}}, 5000));
    put("cache_map", "whole.bin", QByteArray("\x00\x10", 2) + rangeMap({{0, 4096}}, 4096));

    // Content-Range values of answers.
    put("content_range", "whole.txt", "bytes 0-1048575/1048576");
    put("content_range", "unknown.txt", "Bytes 4096-8191/*");

    // INI text and a settings file written by the store itself.
    TMemIniFile ini{QString()};
    ini.WriteString("Product", "CipherKey", fuzz::kCipherKeyHex);
    ini.WriteString("Product", "Empty", "");
    ini.WriteString("Other", "Spaced Key", " value ; not a comment");
    put("mem_ini", "product.ini", ini.Text().toUtf8());
    {
        TUserSettingsMac settings;
        settings.ChangeSection("Settings");
        settings.SetBool("GlobalUseMetal", true);
        settings.SetInt("ProxyPort", 3128);
        settings.SetString("ProxyHost", "proxy.example");
        const QByteArray file = readFile(settings.FileName());
        put("settings", "settings.ini", file);
        put("settings", "write.bin", file + QByteArray("\0NewKey\0new value", 17));
    }

    // Typed fields: one of each, led by its selector byte.
    {
        TMemoryStream out;
        TnqStreamUtils::WriteByte(out, 0);
        TnqStreamUtils::WriteBool(out, true);
        TnqStreamUtils::WriteByte(out, 1);
        TnqStreamUtils::WriteByte(out, 0xAB);
        TnqStreamUtils::WriteByte(out, 2);
        TnqStreamUtils::WriteWord(out, 0xBEEF);
        TnqStreamUtils::WriteByte(out, 3);
        TnqStreamUtils::WriteInteger(out, -5);
        TnqStreamUtils::WriteByte(out, 4);
        TnqStreamUtils::WriteInt64(out, int64_t(1) << 40);
        TnqStreamUtils::WriteByte(out, 5);
        TnqStreamUtils::WriteDouble(out, 2.5);
        TnqStreamUtils::WriteByte(out, 6);
        TnqStreamUtils::WriteString(out, QStringLiteral("Name \u00e9"));
        put("stream_fields", "fields.bin", out.Bytes());
    }

    // Language files: an empty table, and one with a group of two texts that share a quick key.
    {
        TllBinaryLangData table;
        TMemoryStream empty;
        table.SaveToStream(empty);
        put("lang_file", "empty.bin", empty.Bytes());
        table.AddTranslation(QString::fromUtf8("Установить"), QStringLiteral("Install"));
        table.AddTranslation(QString::fromUtf8("кот1т"), QStringLiteral("one"));
        table.AddTranslation(QString::fromUtf8("кот2т"), QString::fromUtf8("iki \u0131"));
        table.AddTranslation(QString(), QStringLiteral("empty source"));
        TMemoryStream out;
        table.SaveToStream(out);
        put("lang_file", "table.bin", out.Bytes());
    }

    // Links of the scheme (UTF-16 code units, as the target reads them).
    const auto utf16 = [](const QString &s) {
        return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
    };
    put("link_to_url", "https.bin", utf16(QStringLiteral("velcrest://s|files.example/book.vcp?etag=1")));
    put("link_to_url", "escapes.bin", utf16(QString::fromUtf16(u"VELCREST:H|ПРИМЕР.рф/a b%20c%u0431.vcp")));
    put("link_to_url", "yandex.bin", utf16(QStringLiteral("velcrest:yandex.net/f?filename=a&fsize=1&etag=E")));

    // Cloud API answers.
    put("cloud_answer", "href.json", "{\"href\":\"https://downloader.example/f?x=1\",\"method\":\"GET\"}");
    put("cloud_answer", "error.json", "{\"error\":\"DiskNotFoundError\",\"description\":\"none\"}");
    put("cloud_answer", "page.html", "<html><body>moved</body></html>");

    // Responses: header lines as comma text, a NUL, the body.
    const QByteArray nul(1, '\0');
    put("http_text", "meta.bin",
        net::HeaderLinesToCommaText({"HTTP/1.1 200 OK", "Content-Type: text/html", "Content-Length: 64"})
                .toUtf8() +
            nul +
            "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
            "</head><body>\xcf\xf0\xe8</body></html>");
    put("http_text", "header.bin",
        net::HeaderLinesToCommaText({"HTTP/1.1 404 Not Found", "Content-Type: text/plain; charset=KOI8-R"})
                .toUtf8() +
            nul + "\xf0\xd2\xc9");

    // Servers' pages for the text view: an error page as nginx writes it, and one with every kind
    // of block, a link, entities, a picture and a script.
    put("simple_page", "nginx.html",
        "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n<center><h1>404 Not Found</h1>"
        "</center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n");
    put("simple_page", "blocks.html",
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>p{}</style></head><body>"
        "<h2>Gone &amp; moved</h2><p>The <a href=\"/new?a=1&amp;b=2\">book</a><br>was &#x41;&copy;</p>"
        "<ul><li>one<li>two</ul><pre>\n a\tb\n</pre><table><tr><td>c<td>d</table>"
        "<img src=\"/etc/passwd\"><script>x()</script><!-- end --></body></html>");
    // Lines and blocks as a text document makes them: a line break in preformatted text, tabs, wide
    // characters, frame marks and paragraph separators; read repeated as well (it ends with a line
    // feed).
    put("simple_page", "lines.html", "<pre>x\t\xE4\xB8\xAD\xEF\xB7\x90\xE2\x80\xA9<br>\n");
    put("simple_page", "paragraphs.html", "<p>x\n");
    // Clusters: a base with 40 acute accents, the second half inside a link; 40 leading jamo; 20
    // pictographs joined; 40 prepended signs before a digit; flags. Read repeated without its line
    // feed, an acute accent alone and a leading jamo make runs far past the bound.
    const QByteArray clusters =
        "a" + QByteArray("\xCC\x81").repeated(20) + "<a href=/x>" + QByteArray("\xCC\x81").repeated(20) +
        "</a> " + QByteArray("\xE1\x84\x80").repeated(40) + " " +
        QByteArray("\xF0\x9F\x98\x80\xE2\x80\x8D").repeated(20) + " " + QByteArray("\xD8\x80").repeated(40) +
        "1 " + QByteArray("\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA").repeated(3);
    put("simple_page", "clusters.html", clusters);
    put("simple_page", "marks.html", "\xCC\x81\n");
    put("simple_page", "jamo.html", "\xE1\x84\x80\n");

    // Executable headers: a universal file with two slices (the Info.plist seeds are copied).
    put("bundle_info", "universal.bin",
        QByteArray("\xca\xfe\xba\xbe\0\0\0\x02"
                   "\x01\0\0\x07\0\0\0\x03\0\0\x10\0\0\0\x10\0\0\0\0\x0c"
                   "\x01\0\0\x0c\0\0\0\0\0\0\x20\0\0\0\x10\0\0\0\0\x0e",
                   48));

    // Update answers of the player server.
    put("update_answer", "hash.txt", "0123456789abcdef0123456789ABCDEF");
    put("update_answer", "bom.txt", "\xEF\xBB\xBF" "0123456789abcdef0123456789abcdef");
    put("update_answer", "line-end.txt", "0123456789abcdef0123456789abcdef\n");

    // Command lines, arguments separated by zero bytes.
    put("app_params", "mixed.txt", QByteArray("book.vcp\0-xfoo\0-Y:bar\0-z=\0Other.vcp", 35));
    put("app_params", "twice.txt", QByteArray("-a1\0-A2", 7));

    // Player packages: a small bundle, and one with a folder and a link that stays inside.
    put("player_unpack", "bundle.zip",
        zipOf({{"Contents/Info.plist", "<plist/>", 0},
               {"Contents/MacOS/player", "#!/bin/sh\n", S_IFREG | 0755}}));
    put("player_unpack", "links.zip",
        zipOf({{"Contents/", {}, 0},
               {"Contents/Resources/a.txt", "text", S_IFREG | 0644},
               {"Contents/Resources/current", "a.txt", S_IFLNK | 0777},
               {"Contents\\Frameworks\\lib.dylib", "lib", 0}}));

    // Requests: an argument, a NUL, then the messages a later start sends (length, then UTF-8).
    const auto message = [](const QString &text) {
        const QByteArray utf8 = text.toUtf8();
        QByteArray m(4, '\0');
        for (int i = 0; i < 4; ++i)
            m[i] = char(quint32(utf8.size()) >> (24 - 8 * i));
        return m + utf8;
    };
    put("request_dispatch", "link.bin",
        QByteArray("velcrest://s|files.example/book.vcp") + nul + message(QStringLiteral("/home/u/a b.vcp")) +
            message(QStringLiteral("velcrest:yandex.net/f?filename=a")) + message(QString()));
    put("request_dispatch", "file-url.bin",
        QByteArray("file:///home/u/%D0%BA%20b.vcp") + nul +
            message(QStringLiteral("file://localhost/tmp/x.vcp")));
    put("request_dispatch", "relative.bin",
        QByteArray("books/../b.vcp") + nul + QByteArray("\x00\x01\x00\x01", 4));

    // Player files: a redirect chain written as the launcher writes it, then a version file.
    {
        const QString h1 = QStringLiteral("11111111111111111111111111111111");
        const QString h2 = QStringLiteral("2222222222222222222222222222AAAA");
        const QString h0 = QStringLiteral("0123456789abcdef0123456789abcdef");
        const auto written = [](const QString &hash, const std::function<void()> &write) {
            ForcePlayersFolder();
            write();
            const QByteArray bytes = readFile(hash);
            QFile::remove(hash);
            return bytes;
        };
        const QByteArray to1 =
            written(GetRedirectFileName(h0), [&] { WritePlayerTextFile(GetRedirectFileName(h0), h1); });
        const QByteArray to2 =
            written(GetRedirectFileName(h1), [&] { WritePlayerTextFile(GetRedirectFileName(h1), h2); });
        const QByteArray loop =
            written(GetRedirectFileName(h1), [&] { WritePlayerTextFile(GetRedirectFileName(h1), h0); });
        const QByteArray version = written(GetVersionFileName(h0), [&] { WritePlayerVersionFile(h0, 7); });
        put("player_files", "chain.bin", to1 + nul + to2 + nul + nul + nul + version);
        put("player_files", "loop.bin", to1 + nul + loop);
        put("player_files", "version.bin", nul + nul + nul + nul + version);
    }

    // Link files of cache entries, as an entry writes them (with and without a byte-order mark).
    put("cache_link", "plain.link", "finalkey-1.example");
    put("cache_link", "bom.link",
        "\xEF\xBB\xBF"
        "b3a1c2d4e5f60718293a4b5c6d7e8f90");

    // launchctl: the command line, a NUL, the job file the cache cleaner writes (also without its run
    // at load, which the target leaves out).
    {
        const QByteArray job = NetCacheCleanerPlistText(QStringLiteral("/opt/clean me.sh"),
                                                        QStringLiteral("/home/u/Caches/\"%$x"), 30);
        QByteArray quiet = job;
        quiet.replace("<key>RunAtLoad</key>\n\t<true/>", "<key>RunAtLoad</key>\n\t<false/>");
        put("launchctl", "load.bin", "load\n-w\njob.plist" + nul + quiet);
        put("launchctl", "unload.bin", "unload\njob.plist" + nul + quiet);
        put("launchctl", "list.bin", "list\napp.velcrest.netcachecleaner" + nul + job);
    }

    // System texts, led by the byte that picks the reader.
    put("system_texts", "user-dirs.bin",
        nul + "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desk "
              "\\\"top\\\"\"\nXDG_DOWNLOAD_DIR=\"/data/dl\"\n");
    put("system_texts", "locale.bin",
        "\x01"
        ":fr_FR\nC.UTF-8\n\ntr_TR.UTF-8");
    put("system_texts", "mountinfo.bin",
        QByteArray("\x02media/my disk", 15) + nul +
            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "40 22 8:17 / /media/my\\040disk rw,nosuid - vfat /dev/sdb1 rw\n");
    put("system_texts", "version.bin",
        "\x03"
        "10.15.7");

    // Lumset's settings: the bundle's own file, and values written with the INI writer.
    put("setup_settings", "bundle.bin",
        nul + readFile(QStringLiteral(VELCREST_SOURCE_DIR "/resources/installer/settings.ini")));
    put("setup_settings", "values.bin",
        "\x01"
        "482\n0x12C\nbackground.svg\n pic 2.svg \nText\nOld Program.app");

    // Answers of servers: a redirect by a relative address, one to another host, a plain answer.
    put("http_head", "redirect.txt",
        "HTTP/1.1 302 Found\r\nLocation: ../other/file.vcp?a=1#top\r\nContent-Length: 0\r\n\r\n");
    put("http_head", "absolute.txt",
        "HTTP/1.0 301 Moved\r\nlocation:  http://mirror.example:8080/x \r\nX-Folded: a\r\n b\r\n\r\n");
    put("http_head", "ok.txt",
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello");
    // Answers that state themselves oddly: blanks in the status line, a length beside chunked framing.
    put("http_head", "blanks.txt",
        "HTTP/1.1  206 Partial\r\nContent-Range: bytes 0-4/5\r\nContent-Length: 5\r\n\r\nhello");
    put("http_head", "chunked.txt",
        "HTTP/1.1 200OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 9\r\n\r\n5\r\nhello\r\n0\r\n\r\n");

    // Proxy texts of the settings dialog, as it shows stored records.
    {
        const auto shown = [](const char *server, int32_t port, TSocksVersion socks) {
            TvcNetProxySettings record;
            record.Server = QString::fromUtf8(server);
            record.Port = port;
            record.SocksVer = socks;
            return ProxyServerText(record).toUtf8();
        };
        put("proxy_text", "http.txt", "\x01" + shown("proxy.example", 3128, TSocksVersion::svNoSocks));
        put("proxy_text", "socks.txt", "\x04" + shown("fe80::1", 1080, TSocksVersion::svSocks5));
        put("proxy_text", "record.bin", QByteArray("\x03[::1]\0\x38\x0c\0\0", 11));
    }

    // The registration helper: the bundle's Info.plist.
    put("lsregister", "launcher.plist",
        readFile(QStringLiteral(VELCREST_SOURCE_DIR "/launcher/Info.plist.in")));
    return 0;
}
