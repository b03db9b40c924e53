#include "platform/PropertyList.h"

#include <QBuffer>
#include <QDateTime>
#include <QVariant>
#include <QXmlStreamReader>

namespace platform {

namespace {

// Info.plist files nest a few levels; a file nested deeper is treated as faulty there.
constexpr int kMaxPlistDepth = 32;

std::optional<QVariant> readPlistValue(QXmlStreamReader &xml, int depth);

// Reads the entries of a <dict> (the reader on its start element) into `out`, the first of equal
// keys winning. False on a fault in the file; the entries read before it stay in `out`.
bool readPlistDict(QXmlStreamReader &xml, int depth, QVariantMap &out)
{
    QString key;
    bool haveKey = false;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("key")) {
            key = xml.readElementText();
            haveKey = !xml.hasError();
            continue;
        }
        const std::optional<QVariant> value = readPlistValue(xml, depth + 1);
        if (!value)
            return false;
        if (haveKey && !out.contains(key))
            out.insert(key, *value);
        haveKey = false;
    }
    return !xml.hasError();
}

// One value of an XML property list, the reader on its start element: <dict> as QVariantMap,
// <array> as QVariantList, <string> as QString, <integer> as qlonglong, <real> as double,
// <true/> and <false/> as bool, <date> as QDateTime, <data> as QByteArray; an element of another
// name as a null QVariant. Nothing on a fault in the file or nesting deeper than kMaxPlistDepth.
std::optional<QVariant> readPlistValue(QXmlStreamReader &xml, int depth)
{
    if (depth > kMaxPlistDepth)
        return std::nullopt;
    const QStringView name = xml.name();
    QVariant value;
    if (name == QLatin1String("dict")) {
        QVariantMap map;
        if (!readPlistDict(xml, depth, map))
            return std::nullopt;
        value = map;
    } else if (name == QLatin1String("array")) {
        QVariantList list;
        while (xml.readNextStartElement()) {
            const std::optional<QVariant> item = readPlistValue(xml, depth + 1);
            if (!item)
                return std::nullopt;
            list.append(*item);
        }
        value = list;
    } else if (name == QLatin1String("string")) {
        value = xml.readElementText();
    } else if (name == QLatin1String("integer")) {
        bool ok = false;
        const qlonglong number = xml.readElementText().trimmed().toLongLong(&ok);
        if (ok)
            value = number;
    } else if (name == QLatin1String("real")) {
        bool ok = false;
        const double number = xml.readElementText().trimmed().toDouble(&ok);
        if (ok)
            value = number;
    } else if (name == QLatin1String("true") || name == QLatin1String("false")) {
        value = name == QLatin1String("true");
        xml.skipCurrentElement();
    } else if (name == QLatin1String("date")) {
        value = QDateTime::fromString(xml.readElementText().trimmed(), Qt::ISODate);
    } else if (name == QLatin1String("data")) {
        value = QByteArray::fromBase64(xml.readElementText().toLatin1());
    } else {
        xml.skipCurrentElement();
    }
    if (xml.hasError())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<QVariantMap> ParsePropertyList(QIODevice *device, PropertyListFaults faults, QString *errorText)
{
    auto fail = [&](const QString &text) -> std::optional<QVariantMap> {
        if (errorText)
            *errorText = text;
        return std::nullopt;
    };
    const QByteArray head = device->peek(8);
    if (head.startsWith("bplist"))
        return fail(QStringLiteral("binary property lists are not supported"));
    QXmlStreamReader xml(device);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist"))
        return fail(xml.hasError() ? xml.errorString() : QStringLiteral("the root element is not <plist>"));
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict"))
        return fail(xml.hasError() ? xml.errorString()
                                   : QStringLiteral("the property list holds no dictionary"));
    QVariantMap root;
    const bool ok = readPlistDict(xml, 1, root);
    if (faults == PropertyListFaults::KeepEntriesBefore)
        return root;
    if (ok) {
        // The rest of the document must be well-formed too.
        while (!xml.atEnd())
            xml.readNext();
    }
    if (!ok || xml.hasError())
        return fail(xml.hasError() ? xml.errorString()
                                   : QStringLiteral("malformed value in the property list"));
    return root;
}

std::optional<QVariantMap> ParsePropertyList(const QByteArray &data, PropertyListFaults faults,
                                             QString *errorText)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return ParsePropertyList(&buffer, faults, errorText);
}

} // namespace platform
