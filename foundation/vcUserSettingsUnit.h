#pragma once
// Per-user settings: one INI file per section in $HOME/Library/Preferences/Velcrest/ ("Settings"
// lives in Settings.ini). Nothing is cached: every operation reads the section's file afresh and
// every write saves it at once, so all programs and instances see each other's last write.
//
// Files are written whole to a temporary file in the same folder and renamed over the old one, so a
// reader never sees a partial file; the folder is created 0700 and the files 0600 (they hold the
// proxy password). Writers take turns on the section, so concurrent writes from threads and programs
// are not lost. Keys and values with CR, LF or NUL, keys that the file could not give back (with "=",
// starting with ";" or "[", or with blanks at an end) and section names that are not plain file names
// are refused with EConvertError. Blanks around "=" in a hand-edited file are no part of the key or
// the value.
//
// With Virt = true an operation works on one in-memory store of the instance that is never saved.

#include "rtl/Exceptions.h"
#include "rtl/Format.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <memory>

class TMemIniFile;

VELCREST_DECLARE_EXCEPTION(EDirectoryNotFoundException, Exception);

class TUserSettingsMac
{
public:
    // Finds the settings folder and creates it with its missing parents (a failure shows on the first
    // write). Raises Exception when HOME is unset or empty.
    TUserSettingsMac();
    ~TUserSettingsMac();
    TUserSettingsMac(const TUserSettingsMac &) = delete;
    TUserSettingsMac &operator=(const TUserSettingsMac &) = delete;

    void ChangeSection(const QString &sectionName);
    const QString &Section() const { return m_section; }
    // The settings folder, ending in "/".
    const QString &Directory() const { return m_directory; }

    // The names of the "*.ini" files in the folder, without ".ini", in listing order.
    // Raises EDirectoryNotFoundException when the folder is missing.
    QStringList GetSections() const;
    QStringList GetKeys(bool virt = false) const;
    void EraseKey(const QString &name, bool virt = false);

    void SetString(const QString &name, const QString &value, bool virt = false);
    void SetString(const QString &nameFormat, std::initializer_list<FormatArg> args, const QString &value,
                   bool virt = false);
    void SetInt(const QString &name, int32_t value, bool virt = false);
    void SetBool(const QString &name, bool value, bool virt = false);
    void SetBool(const QString &nameFormat, std::initializer_list<FormatArg> args, bool value,
                 bool virt = false);

    QString GetString(const QString &name, const QString &def, bool virt = false) const;
    QString GetString(const QString &nameFormat, std::initializer_list<FormatArg> args, const QString &def,
                      bool virt = false) const;
    int32_t GetInt(const QString &name, int32_t def, bool virt = false) const;
    bool GetBool(const QString &name, bool def, bool virt = false) const;
    bool GetBool(const QString &nameFormat, std::initializer_list<FormatArg> args, bool def,
                 bool virt = false) const;

    // The file of the current section.
    QString FileName() const;

private:
    QString lockFileName() const;
    void checkSection() const;
    void checkName(const QString &name) const;
    void checkValue(const QString &value) const;
    QString readText(const QString &name, const QString &def, bool virt) const;

    std::unique_ptr<TMemIniFile> m_memIni;
    QString m_section;
    QString m_directory;
};

// The text of an integer setting: "0x" + hexadecimal (when longer than two characters), else the
// run time's integer syntax; `def` for anything else.
int32_t SettingsTextToInt(const QString &text, int32_t def);
