// The configuration of a protected file: a container (with and without the integrity check) and a
// bare config entry. Damage gives the documented errors or an empty tree. The fields the launcher
// reads are those of the deciphered text, as a reading of the XML of its own finds them (the first
// table of the name, then the first variable; its character data), "" where they are missing and a
// hash of 32 zeros as none; a container that passes the integrity check gives the fields it gives
// without the check.

#include "foundation/suCryptUtilsUnit.h"
#include "fuzz/FuzzSupport.h"
#include "player/vcVcpConfiguratorUtilsUnit.h"

#include <pugixml.hpp>

#include <array>
#include <optional>

namespace {
using Fields = std::array<QString, 4>;

Fields readFields(const TConfigurator &config)
{
    return {GetEncryptedContentHash(config), GetCashPoints(config), GetConfigBookId(config),
            config.GetVariable(QStringLiteral("Params"), QStringLiteral("MacPlayerHash"))};
}

QString variable(const pugi::xml_document &doc, const char *table, const char *name)
{
    const pugi::xml_node var = doc.document_element()
                                   .find_child_by_attribute("table", "name", table)
                                   .find_child_by_attribute("variable", "name", name);
    std::string text;
    for (pugi::xml_node n = var.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            text += n.value();
    return QString::fromStdString(text);
}

// The fields of the deciphered text; none for a text that is no XML.
std::optional<Fields> fieldsOf(const QString &xml)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result result =
        doc.load_buffer(xml.utf16(), size_t(xml.size()) * 2,
                        pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf16_le);
    // A text without a root element (an empty one: a text that does not decipher) has no fields.
    if (!result && result.status != pugi::status_no_document_element)
        return std::nullopt;
    QString hash = variable(doc, "Params", "EncryptedContentHash");
    if (hash == QString(32, QLatin1Char('0')))
        hash.clear();
    return Fields{hash, variable(doc, "InetPartners", "CashPoints"), variable(doc, "Params", "ID"),
                  variable(doc, "Params", "MacPlayerHash")};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QByteArray bytes = fuzz::Bytes(data, size);
    std::optional<Fields> unchecked;
    for (bool check : {false, true}) {
        try {
            const Fields fields = readFields(*LoadConfigFromStream(fuzz::MemoryIStream(bytes), check));
            FUZZ_CHECK(fields[0] != QString(32, QLatin1Char('0')));
            if (!check)
                unchecked = fields;
            else
                FUZZ_CHECK(unchecked && fields == *unchecked);
        } catch (const Exception &) {
        }
    }

    std::optional<Fields> parsed;
    try {
        TMemoryStream entry(bytes);
        parsed = readFields(*ParseConfigEntry(entry));
    } catch (const Exception &) {
    }
    const QString text =
        DecryptStringWithKey(Utf16LEToString(bytes.left(bytes.size() & ~qsizetype(1))), fuzz::CipherKey());
    const std::optional<Fields> expected = fieldsOf(text);
    FUZZ_CHECK(expected.has_value() == parsed.has_value());
    if (expected && parsed) {
        for (size_t i = 0; i < expected->size(); ++i)
            if (!(*expected)[i].contains(QChar(QChar::ReplacementCharacter)))
                FUZZ_CHECK((*parsed)[i] == (*expected)[i]);
    }
    return 0;
}
