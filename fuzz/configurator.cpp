// The configuration tree on any XML text. A text it takes is written back in a form that parses to
// the same document; every variable reads the same in a copy made from that text (line ends as XML
// parsing gives them), and exactly the same in the working copy during an update and after it.

#include "foundation/Configurator.h"
#include "fuzz/FuzzSupport.h"

#include <pugixml.hpp>

#include <set>
#include <utility>
#include <vector>

namespace {
using Key = std::pair<QString, QString>; // table path, variable name

// Every variable of the written document with the path of its tables. A variable holding elements
// is no configuration value (its text is whatever character data lies between them, which a rewrite
// may indent): its name is left out, also where another variable of that name is found first.
std::vector<Key> variables(const QString &xml)
{
    std::vector<Key> keys;
    std::set<Key> mixed;
    pugi::xml_document doc;
    const QByteArray utf8 = xml.toUtf8();
    if (!doc.load_buffer(utf8.constData(), size_t(utf8.size())))
        return keys;
    struct Walker : pugi::xml_tree_walker
    {
        std::vector<Key> *keys;
        std::set<Key> *mixed;
        bool for_each(pugi::xml_node &node) override
        {
            if (node.type() != pugi::node_element || qstrcmp(node.name(), "variable") != 0)
                return keys->size() < 64;
            QStringList path;
            for (pugi::xml_node p = node.parent();
                 p && p.parent() && p.parent().type() != pugi::node_document; p = p.parent()) {
                // Only tables make a path; one without a name, or with a backslash in it, has no
                // path of its own.
                const QString table = QString::fromUtf8(p.attribute("name").value());
                if (qstrcmp(p.name(), "table") != 0 || table.isEmpty() || table.contains(QLatin1Char('\\')))
                    return keys->size() < 64;
                path.prepend(table);
            }
            Key key(path.join(QLatin1Char('\\')), QString::fromUtf8(node.attribute("name").value()));
            if (node.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; }))
                mixed->insert(key);
            keys->push_back(std::move(key));
            return keys->size() < 64;
        }
    } walker;
    walker.keys = &keys;
    walker.mixed = &mixed;
    doc.traverse(walker);
    std::erase_if(keys, [&](const Key &k) { return mixed.count(k) != 0; });
    return keys;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    TConfigurator original;
    try {
        original.SetXML(fuzz::Utf8(data, size));
    } catch (const EXmlParseError &) {
        return 0;
    }
    const QString xml = original.GetXML();
    TConfigurator copy;
    copy.SetXML(xml); // what the tree wrote it must read: no catch
    // A rewrite may drop the declaration's encoding (the parser keeps no declaration); from then on
    // the text stays the same.
    const QString rewritten = copy.GetXML();
    TConfigurator again;
    again.SetXML(rewritten);
    FUZZ_CHECK(again.GetXML() == rewritten);

    const QString none = QStringLiteral("\x01none");
    const std::vector<Key> keys = variables(xml);
    std::vector<QString> values;
    for (const auto &[path, name] : keys) {
        values.push_back(original.GetVariable(path, name, none));
        // A character reference beyond Unicode (&#x3333330;) is no character: the parser stores bytes
        // that are not UTF-8, which read as replacement characters, and where they stand in a name or a
        // value the text copy is not compared.
        const QChar bad(QChar::ReplacementCharacter);
        if (!values.back().contains(bad) && !path.contains(bad) && !name.contains(bad))
            FUZZ_CHECK(copy.GetVariable(path, name, none) == values.back());
    }

    original.BeginUpdate();
    for (size_t i = 0; i < keys.size(); ++i)
        FUZZ_CHECK(original.GetVariable(keys[i].first, keys[i].second, none) == values[i]);
    original.EndUpdate();
    for (size_t i = 0; i < keys.size(); ++i)
        FUZZ_CHECK(original.GetVariable(keys[i].first, keys[i].second, none) == values[i]);
    return 0;
}
