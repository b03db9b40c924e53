/*
 * A configuration store kept as an XML tree, in which nested `table` elements with a `name`
 * attribute hold `variable` elements whose text is the value. TUnsafeConfigurator owns one tree:
 * it loads it from its file at construction, replaces it through SetXML, reads it through
 * GetVariable and writes it back in Save. TConfigurator batches changes: BeginUpdate copies the
 * main tree into a work copy that every call then uses, and the outermost EndUpdate moves that
 * copy into the main tree and saves it. TThreadConfigurator guards a TConfigurator with a lock:
 * reads take it shared, and an update holds it exclusively from BeginUpdate to the matching
 * EndUpdate, during which the owning thread re-enters without locking.
 */
#include "foundation/Configurator.h"

#include <QFileInfo>

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>

struct TUnsafeConfigurator::Document
{
    pugi::xml_document doc;
};

namespace {
// With parse_ws_pcdata_single, a whitespace-only text that is an element's only child is kept, so
// a variable whose value is just spaces reads back as those spaces instead of as empty.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

void makeEmpty(pugi::xml_document &doc)
{
    // Clearing first lets this reuse a document that already holds a tree, as SetXML does when the
    // parsed text has no root element.
    doc.reset();
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    doc.append_child("config");
}

void check(const pugi::xml_parse_result &result)
{
    // A text with no root element, such as an empty string, is accepted; the callers then fall
    // back to the empty `config` document.
    if (!result && result.status != pugi::status_no_document_element)
        throw EXmlParseError(QStringLiteral("%1 (at offset %2)")
                                 .arg(QString::fromUtf8(result.description()))
                                 .arg(static_cast<qint64>(result.offset)));
}

bool hasDocumentElement(const pugi::xml_document &doc)
{
    return static_cast<bool>(doc.document_element());
}

// Table lookup: for each name of the path, the first child `table` whose `name` equals it. The path
// is taken apart at its first backslash, again and again, until nothing is left: a trailing backslash
// therefore ends the walk at the table before it.
pugi::xml_node table(pugi::xml_node node, QString path, bool createMissing)
{
    while (!path.isEmpty()) {
        const qsizetype slash = path.indexOf(QLatin1Char('\\'));
        const QString head = slash < 0 ? path : path.left(slash);
        path = slash < 0 ? QString() : path.mid(slash + 1);
        const QByteArray name = head.toUtf8();
        // Only the first table with a matching name is used; later duplicates are never reached.
        pugi::xml_node child = node.find_child_by_attribute("table", "name", name.constData());
        if (!child) {
            // Without creation, any missing name along the path yields a null node, which
            // GetVariable turns into its default.
            if (!createMissing)
                return pugi::xml_node();
            child = node.append_child("table");
            child.append_attribute("name") = name.constData();
        }
        node = child;
    }
    return node;
}

// The element's text: its character data children, in order.
QString textOf(const pugi::xml_node &node)
{
    std::string text;
    // Comments and child elements are skipped, so `<variable>a<!--x-->b</variable>` reads as "ab".
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    return QString::fromStdString(text);
}

// Passes the written text on with every CR as a character reference: parsing turns a raw CR into a
// line feed, and the reference brings it back. A raw CR can only stand in character data (the
// writer gives attribute values their references itself, and CDATA sections, read with their line
// ends made LF, never hold one), where the reference means the same character.
class KeepCarriageReturns : public pugi::xml_writer
{
public:
    explicit KeepCarriageReturns(pugi::xml_writer &out) : m_out(out) {}

    void write(const void *data, size_t size) override
    {
        const char *p = static_cast<const char *>(data);
        const char *const end = p + size;
        // Each call is handled on its own, and a CR is a single byte, so chunk boundaries cannot
        // split one; for example "a\rb" goes out as "a", "&#13;", "b".
        while (p < end) {
            const char *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
            if (!cr) {
                m_out.write(p, size_t(end - p));
                return;
            }
            if (cr > p)
                m_out.write(p, size_t(cr - p));
            m_out.write("&#13;", 5);
            p = cr + 1;
        }
    }

private:
    pugi::xml_writer &m_out;
};

void writeDocument(const pugi::xml_document &doc, pugi::xml_writer &out)
{
    KeepCarriageReturns writer(out);
    // Indents with two spaces and always writes UTF-8.
    doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
}
} // namespace

TUnsafeConfigurator::TUnsafeConfigurator(const QString &fileName)
    : m_fileName(fileName), m_xml(std::make_unique<Document>())
{
    // The empty document is built first, so an empty name, a missing file or a folder all leave a
    // usable, empty configuration.
    makeEmpty(m_xml->doc);
    if (fileName.isEmpty())
        return;
    const QFileInfo info(fileName);
    if (!info.exists() || info.isDir())
        return;
    pugi::xml_document loaded;
    // A malformed file throws out of the constructor; a file without a root element keeps the
    // empty document.
    check(loaded.load_file(QFile::encodeName(fileName).constData(), kParseOptions));
    if (hasDocumentElement(loaded))
        m_xml->doc.reset(loaded);
}

TUnsafeConfigurator::~TUnsafeConfigurator() = default;

void TUnsafeConfigurator::SetXML(const QString &text)
{
    // Parsing into a fresh document means a parse error throws before m_xml changes, so the old
    // tree survives a failed SetXML.
    auto parsed = std::make_unique<Document>();
    // The text is UTF-16 already: an encoding named in its declaration does not apply.
    check(parsed->doc.load_buffer(text.utf16(), static_cast<size_t>(text.size()) * 2, kParseOptions,
                                  pugi::encoding_utf16_le));
    if (!hasDocumentElement(parsed->doc))
        makeEmpty(parsed->doc);
    m_xml = std::move(parsed);
}

QString TUnsafeConfigurator::GetXML() const
{
    std::ostringstream out;
    pugi::xml_writer_stream stream(out);
    writeDocument(m_xml->doc, stream);
    return QString::fromStdString(out.str());
}

void TUnsafeConfigurator::Save() const
{
    if (m_fileName.isEmpty())
        return;
    // The `e` flag asks glibc to open the file close-on-exec.
    FILE *file = std::fopen(QFile::encodeName(m_fileName).constData(), "wbe");
    bool written = file != nullptr;
    if (file) {
        pugi::xml_writer_file out(file);
        writeDocument(m_xml->doc, out);
        // Both a stream error and a failing fclose count as failure, and fclose runs whenever the
        // file was opened.
        written = std::ferror(file) == 0;
        written = std::fclose(file) == 0 && written;
    }
    if (!written)
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\".").arg(m_fileName));
}

QString TUnsafeConfigurator::GetVariable(const QString &tablePath, const QString &name,
                                         const QString &def) const
{
    const pugi::xml_node t = table(m_xml->doc.document_element(), tablePath, false);
    if (!t)
        return def;
    const QByteArray key = name.toUtf8();
    const pugi::xml_node var = t.find_child_by_attribute("variable", "name", key.constData());
    // A variable that exists but has no text returns an empty string, not `def`.
    if (!var)
        return def;
    return textOf(var);
}

void TUnsafeConfigurator::CreateTable(const QString &tablePath)
{
    table(m_xml->doc.document_element(), tablePath, true);
}

void TUnsafeConfigurator::TakeDocument(TUnsafeConfigurator &other)
{
    m_xml = std::move(other.m_xml);
    // The donor gets a fresh empty tree, so its m_xml never stays null after the move.
    other.m_xml = std::make_unique<Document>();
    makeEmpty(other.m_xml->doc);
}

void TUnsafeConfigurator::CopyDocument(const TUnsafeConfigurator &other)
{
    // Copying onto itself would clear the tree before reading it.
    if (&other == this)
        return;
    auto copy = std::make_unique<Document>();
    copy->doc.reset(other.m_xml->doc);
    m_xml = std::move(copy);
}

// ---- TConfigurator ----

TConfigurator::TConfigurator(const QString &fileName)
    : m_fileName(fileName), m_main(std::make_unique<TUnsafeConfigurator>(fileName))
{
}

TConfigurator::~TConfigurator() = default;

TUnsafeConfigurator &TConfigurator::current() const
{
    // During an update every read and write goes to the work copy, so reads see changes not yet
    // committed.
    return m_workCopy ? *m_workCopy : *m_main;
}

QString TConfigurator::GetXML() const
{
    return current().GetXML();
}

void TConfigurator::SetXML(const QString &text)
{
    current().SetXML(text);
}

void TConfigurator::LoadXML(const QString &text)
{
    current().SetXML(text);
}

void TConfigurator::Assign(const TConfigurator &source)
{
    // Copies whatever `source` currently shows, including an uncommitted work copy of its own.
    current().CopyDocument(source.current());
}

QString TConfigurator::GetVariable(const QString &tablePath, const QString &name, const QString &def) const
{
    return current().GetVariable(tablePath, name, def);
}

void TConfigurator::BeginUpdate()
{
    // Only the outermost BeginUpdate copies the tree; nested ones just count.
    if (m_updateCount == 0) {
        auto copy = std::make_unique<TUnsafeConfigurator>();
        copy->CopyDocument(*m_main);
        m_workCopy = std::move(copy);
    }
    ++m_updateCount;
}

void TConfigurator::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate is ignored.
    if (m_updateCount <= 0)
        return;
    if (--m_updateCount > 0)
        return;
    // The work copy is cleared on every outermost EndUpdate, whether it is committed or dropped.
    std::unique_ptr<TUnsafeConfigurator> copy = std::move(m_workCopy);
    // In flight: called from a destructor while unwinding, or from inside a catch block.
    const bool inFlight = std::uncaught_exceptions() > 0 || std::current_exception() != nullptr;
    // When an exception is in flight, the changes are dropped and the main tree and file stay as
    // they were. If Save throws, the main tree already holds the new document.
    if (!inFlight && copy) {
        m_main->TakeDocument(*copy);
        m_main->Save();
    }
}

// ---- TThreadConfigurator ----

TThreadConfigurator::TThreadConfigurator(const QString &fileName) : m_config(fileName) {}

// This keeps the lock from being destroyed while still held.
TThreadConfigurator::~TThreadConfigurator()
{
    // An update left open by the destroying thread is dropped with the tree.
    if (heldByThisThread() && m_depth > 0)
        m_lock.unlock();
}

QString TThreadConfigurator::GetXML() const
{
    // The owning thread already holds the lock exclusively, and locking it again from that thread
    // would block on itself.
    if (heldByThisThread())
        return m_config.GetXML();
    std::shared_lock guard(m_lock);
    return m_config.GetXML();
}

void TThreadConfigurator::SetXML(const QString &text)
{
    if (heldByThisThread())
        return m_config.SetXML(text);
    std::unique_lock guard(m_lock);
    m_config.SetXML(text);
}

void TThreadConfigurator::LoadXML(const QString &text)
{
    if (heldByThisThread())
        return m_config.LoadXML(text);
    std::unique_lock guard(m_lock);
    m_config.LoadXML(text);
}

QString TThreadConfigurator::GetVariable(const QString &tablePath, const QString &name, const QString &def) const
{
    if (heldByThisThread())
        return m_config.GetVariable(tablePath, name, def);
    std::shared_lock guard(m_lock);
    return m_config.GetVariable(tablePath, name, def);
}

void TThreadConfigurator::BeginUpdate()
{
    // A nested update by the owner only deepens the count; the lock is already held.
    if (heldByThisThread()) {
        m_config.BeginUpdate();
        ++m_depth;
        return;
    }
    m_lock.lock();
    // The owner is recorded before the inner BeginUpdate, so calls it makes on this object
    // re-enter without locking.
    m_owner.store(std::this_thread::get_id());
    try {
        m_config.BeginUpdate();
    } catch (...) {
        // If copying the tree throws, the owner is cleared and the lock released, so no other
        // thread stays blocked.
        m_owner.store(std::thread::id());
        m_lock.unlock();
        throw;
    }
    m_depth = 1;
}

void TThreadConfigurator::EndUpdate()
{
    // Only the thread that owns the update can end it; calls from any other thread do nothing.
    if (!heldByThisThread())
        return;
    // The guard runs after m_config.EndUpdate even if its Save throws, so the depth still drops
    // and the outermost EndUpdate still releases the lock.
    struct Release
    {
        TThreadConfigurator &self;
        ~Release()
        {
            if (--self.m_depth > 0)
                return;
            self.m_owner.store(std::thread::id());
            self.m_lock.unlock();
        }
    } release{*this};
    m_config.EndUpdate();
}

int TThreadConfigurator::UpdateCount() const
{
    // Other threads see 0, because the depth belongs to the owning thread's update.
    return heldByThisThread() ? m_depth : 0;
}
