#include "foundation/suURLUnit.h"

namespace {

// Splits `s` at the first `sep`: the text before it goes to `before`, the text after it to `after`;
// without `sep` the whole text goes to `before` and `after` is empty.
void SplitFirst(const QString &s, QChar sep, QString &before, QString &after)
{
    const qsizetype at = s.indexOf(sep);
    if (at < 0) {
        before = s;
        after.clear();
    } else {
        before = s.left(at);
        after = s.mid(at + 1);
    }
}

} // namespace

TsuURL::TsuURL(const QString &url)
{
    if (!url.isEmpty())
        SetURI(url);
}

void TsuURL::SetURI(const QString &url)
{
    QString w = url;
    w.replace(QLatin1Char('\\'), QLatin1Char('/'));
    URI = w;
    Port.clear();
    Path.clear();
    Host.clear();
    Params.clear();
    Document.clear();
    Protocol.clear();
    Bookmark.clear();
    UserName.clear();
    Password.clear();

    const QLatin1String schemeEnd("://");
    qsizetype at = w.indexOf(schemeEnd);
    // Only a scheme in the first ten characters counts (a 0-based index of 10 is position 11).
    if (at < 0 || at >= 10) {
        w.prepend(QLatin1String("http://"));
        at = 4;
    }
    Protocol = w.left(at);
    w = w.mid(at + schemeEnd.size());

    QString hostPart, rest;
    SplitFirst(w, QLatin1Char('/'), hostPart, rest);
    w = rest;

    QString userInfo;
    const qsizetype atSign = hostPart.indexOf(QLatin1Char('@'));
    if (atSign >= 0) {
        userInfo = hostPart.left(atSign);
        hostPart = hostPart.mid(atSign + 1);
    }
    SplitFirst(userInfo, QLatin1Char(':'), UserName, Password);
    if (UserName.isEmpty())
        Password.clear();
    SplitFirst(hostPart, QLatin1Char(':'), Host, Port);

    // Positions below are 1-based as in the description of the format: 0 means "none".
    qsizetype q = w.indexOf(QLatin1Char('?')) + 1;
    if (q == 0)
        q = w.indexOf(QLatin1Char('=')) + 1;
    const qsizetype e = (q > 0 ? w.left(q - 1) : w).lastIndexOf(QLatin1Char('/')) + 1;
    Path = QLatin1Char('/') + w.left(e);
    QString doc;
    if (q > 0) {
        Params = w.mid(q - 1);
        doc = w.mid(e, q - 1 - e);
    } else {
        doc = w.mid(e);
    }
    SplitFirst(doc, QLatin1Char('#'), Document, Bookmark);
}

QString TsuURL::GetFullURI(TsuURLOptFieldsSet optionalFields)
{
    if (Protocol.isEmpty())
        Protocol = QStringLiteral("http");
    QString r = Protocol + QLatin1String("://");
    if (optionalFields.Contains(TsuURLOptFields::ofShowLoginPassword) && !UserName.isEmpty()) {
        r += UserName;
        if (!Password.isEmpty())
            r += QLatin1Char(':') + Password;
        r += QLatin1Char('@');
    }
    if (Host.isEmpty())
        Host = QStringLiteral("none");
    r += Host;
    if (!Port.isEmpty())
        r += QLatin1Char(':') + Port;
    r += Path + Document + Params;
    if (optionalFields.Contains(TsuURLOptFields::ofShowBookmark) && !Bookmark.isEmpty())
        r += QLatin1Char('#') + Bookmark;
    return r;
}

QString TsuURL::GetHostAndPath() const
{
    QString r = Host;
    // Only ASCII letters are upper-cased, as the comparison is meant for the ASCII prefixes.
    QByteArray upper = Host.left(5).toLatin1().toUpper();
    for (qsizetype i = 0; i < upper.size() && i < Host.size(); ++i) {
        if (Host.at(i).unicode() >= 128)
            upper[i] = '\0';
    }
    if (upper.startsWith("WWW.") || upper.startsWith("WAP."))
        r.remove(0, 4);
    else if (upper.size() == 5 && upper.startsWith("WWW") && upper[3] >= '1' && upper[3] <= '9' &&
             upper[4] == '.')
        r.remove(0, 5);
    r += Path;
    r.chop(1);
    return r;
}

QString TsuURL::GetHostPath(int levels) const
{
    const QString r = GetHostAndPath();
    if (levels == -1)
        return r;
    qsizetype at = -1;
    for (int n = 0; n <= levels; ++n) {
        at = r.indexOf(QLatin1Char('/'), at + 1);
        if (at < 0)
            return r;
    }
    return r.left(at);
}
