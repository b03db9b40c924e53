#pragma once
// "Настройки кэширования": where the network cache lives, how many days a file nobody reads stays
// in it (0 turns the persistent cache off), and a button that empties it now. OK checks the folder,
// brings the cleaner agent into line and then stores both values; Cancel stores nothing (a cache
// already emptied stays empty).
//
// The folder typed is taken as the cache code takes it: absolute, ending in "/", and an empty text
// means the default folder. A folder that can't be created, or that the cache would not use (not
// the user's own, or writable by others), keeps the dialog open with a message.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>

class QMenu;

namespace gui {
class Dialogs;
}
namespace Ui {
class TNetCacheSettingsForm;
}

class TNetCacheSettingsForm : public QDialog
{
    Q_OBJECT
public:
    // Brings the cleaner agent into line with a folder and a lifetime; false when it can't.
    using CleanerAgent = std::function<bool(const QString &cachePath, int32_t lifeDays)>;

    // `agent` defaults to the per-user launchd agent.
    explicit TNetCacheSettingsForm(gui::Dialogs &dialogs, CleanerAgent agent = {}, QWidget *owner = nullptr);
    ~TNetCacheSettingsForm() override;

    // Loads the stored values, shows the dialog modally (centred on `owner` when there is one) and
    // saves after OK.
    static void ShowSettings(gui::Dialogs &dialogs, QWidget *owner = nullptr, CleanerAgent agent = {});
    // Deletes every cache file (.map, .link, .cache) of the stored cache folder, whatever its age.
    static void ClearCache();
    // The folder stored for an edit's text: absolute (against the working folder) with a trailing
    // "/"; the default persistent folder for an empty text.
    static QString NormalizedCachePath(const QString &text);

    void LoadCacheSettings();
    // After OK: aligns the agent (a message and nothing stored when it can't), offers to empty the
    // old cache when it is turned off or moved, then stores the folder and the days.
    void SaveCacheSettings();

public Q_SLOTS:
    // Checks (and creates) the folder, then closes with OK; raises the message and stays open when
    // the folder can't be used.
    void btnOkClick();
    void btnClearCacheClick();
    void btnMenuSelectCachePathClick();
    void miUseDefCachePathClick();
    void miDialogCachePathClick();

private:
    // Measures the stored folder and shows its size on the clear button.
    void UpdateClearButton();

    std::unique_ptr<Ui::TNetCacheSettingsForm> m_ui;
    gui::Dialogs &m_dialogs;
    CleanerAgent m_agent;
    QMenu *m_pmSelectCachePath = nullptr;
};
