#pragma once
// XML property lists (the Mac's settings and job description files) read into Qt values: <dict> as
// QVariantMap, <array> as QVariantList, <string> as QString, <integer> as qlonglong, <real> as
// double, <true/> and <false/> as bool, <date> as QDateTime, <data> as QByteArray; an element of
// another name as a null QVariant. Binary property lists are not read.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

class QIODevice;

namespace platform {

enum class PropertyListFaults {
    // Any fault in the file gives nothing.
    Reject,
    // A fault after the root dictionary has begun keeps the entries read before it.
    KeepEntriesBefore,
};

// The root dictionary of the XML property list read from `device`. Nothing when the file is not an
// XML property list whose root is a dictionary, or (with Reject) on any fault; `errorText` then
// says what was wrong.
std::optional<QVariantMap> ParsePropertyList(QIODevice *device, PropertyListFaults faults,
                                             QString *errorText = nullptr);
std::optional<QVariantMap> ParsePropertyList(const QByteArray &data, PropertyListFaults faults,
                                             QString *errorText = nullptr);

} // namespace platform
