#pragma once
// Values the product carries in its bundle instead of its code: Contents/Resources/product.ini,
// section [Product]. Keys are read once per process and cached.

#include <QString>

class ProductSettings
{
public:
    // The value of `key`, or `def` when the file or the key is missing.
    static QString Value(const QString &key, const QString &def = QString());
    // The file that is read: <bundle>/Contents/Resources/product.ini unless set for a test or tool.
    static QString FileName();
    static void SetFileName(const QString &fileName);
    // Overrides one value in this process (tests).
    static void SetValue(const QString &key, const QString &value);
};
