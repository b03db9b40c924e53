#pragma once
// An address split into its parts and joined again. The parser never fails: any text is split
// somehow, and a text without "://" in its first ten characters is taken as an http address.

#include <QString>

enum class TsuURLOptFields { ofShowLoginPassword = 1, ofShowBookmark = 2 };

// A set of TsuURLOptFields.
class TsuURLOptFieldsSet
{
public:
    constexpr TsuURLOptFieldsSet() = default;
    constexpr TsuURLOptFieldsSet(std::initializer_list<TsuURLOptFields> fields)
    {
        for (TsuURLOptFields f : fields)
            m_bits |= int(f);
    }
    constexpr bool Contains(TsuURLOptFields f) const { return (m_bits & int(f)) != 0; }

private:
    int m_bits = 0;
};

class TsuURL
{
public:
    // All parts empty; a non-empty `url` is parsed at once.
    explicit TsuURL(const QString &url = QString());
    virtual ~TsuURL() = default;

    // Parses `url` (every "\" taken as "/") and replaces every part.
    void SetURI(const QString &url);
    // The address rebuilt from the parts. An empty Protocol becomes "http" and an empty Host
    // "none", and the object keeps them.
    QString GetFullURI(TsuURLOptFieldsSet optionalFields);
    QString GetURI() { return GetFullURI({}); }
    // Host without a leading "www.", "wap." or "www1." to "www9." (any case), then Path without its
    // trailing "/".
    QString GetHostAndPath() const;
    // GetHostAndPath cut just before its (levels + 1)-th "/"; whole when it has fewer, or for -1.
    QString GetHostPath(int levels) const;

    QString URI;      // the address last given to SetURI, "\" turned into "/"
    QString Port;     // after the ":" of the host part
    QString Path;     // "/" + directories, ending in "/"
    QString Host;     // as written
    QString Params;   // from the first "?" (else the first "=") to the end
    QString Document; // the last path segment
    QString Protocol; // the scheme without "://"
    QString Bookmark; // after "#", without it
    QString UserName;
    QString Password;
};
