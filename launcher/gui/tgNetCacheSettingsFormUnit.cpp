/*
 * Modal dialog that edits the stored network-cache folder and file lifetime. Loading fills the
 * edit and spin box from the stored values and measures the stored folder for the clear button. OK
 * normalizes and checks the folder; after exec returns, SaveCacheSettings asks the cleaner agent
 * first and stores only if it agrees. The clear button's enabled state doubles as the record of
 * whether the stored folder held anything, and the save questions read it.
 */
#include "launcher/gui/tgNetCacheSettingsFormUnit.h"

#include "gui/Language.h"
#include "gui/suFMXUtilsUnit.h"
#include "ui_tgNetCacheSettingsFormUnit.h"

#include "foundation/llLocalizerApiUnit.h"
#include "foundation/suStringUtilsUnit.h"
#include "gui/Dialogs.h"
#include "net/vcNetCacheCleanerMac.h"
#include "net/vcNetCacheCleanerUnit.h"
#include "net/vcNetCacheFileUnit.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include <algorithm>
#include <cmath>

// An empty agent falls back to InstallNetCacheCleanerAgent, so m_agent is always callable.
TNetCacheSettingsForm::TNetCacheSettingsForm(gui::Dialogs &dialogs, CleanerAgent agent, QWidget *owner)
    : QDialog(owner), m_ui(std::make_unique<Ui::TNetCacheSettingsForm>()), m_dialogs(dialogs),
      m_agent(agent ? std::move(agent) : CleanerAgent(InstallNetCacheCleanerAgent))
{
    m_ui->setupUi(this);
    gui::FormLoaded(this); // the texts of the form in the user's language
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    FixSizeToContents(this, QSize(462, 202));

    m_pmSelectCachePath = new QMenu(this);
    m_pmSelectCachePath->setObjectName(QStringLiteral("pmSelectCachePath"));
    m_pmSelectCachePath->addAction(m_ui->miDialogCachePath);
    m_pmSelectCachePath->addAction(m_ui->miUseDefCachePath);

    connect(m_ui->btnOk, &QPushButton::clicked, this, &TNetCacheSettingsForm::btnOkClick);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ui->btnClearCache, &QPushButton::clicked, this, &TNetCacheSettingsForm::btnClearCacheClick);
    connect(m_ui->btnMenuSelectCachePath, &QToolButton::clicked, this,
            &TNetCacheSettingsForm::btnMenuSelectCachePathClick);
    connect(m_ui->miDialogCachePath, &QAction::triggered, this,
            &TNetCacheSettingsForm::miDialogCachePathClick);
    connect(m_ui->miUseDefCachePath, &QAction::triggered, this,
            &TNetCacheSettingsForm::miUseDefCachePathClick);
}

TNetCacheSettingsForm::~TNetCacheSettingsForm() = default;

void TNetCacheSettingsForm::ShowSettings(gui::Dialogs &dialogs, QWidget *owner, CleanerAgent agent)
{
    // The form lives on the stack, so it and its widgets are freed when this returns, after any
    // saving.
    TNetCacheSettingsForm form(dialogs, std::move(agent), owner);
    form.LoadCacheSettings();
    if (form.exec() == QDialog::Accepted)
        form.SaveCacheSettings();
}

void TNetCacheSettingsForm::ClearCache()
{
    TvcNetCacheCleaner cleaner;
    cleaner.CachePath = GetNetCachePath(true);
    // The zero lifetime is what lets the clear remove files of any age.
    cleaner.CacheLifeDays = 0;
    cleaner.DoClear(nullptr);
}

QString TNetCacheSettingsForm::NormalizedCachePath(const QString &text)
{
    if (text.trimmed().isEmpty())
        return GetDefaultNetCachePath(true);
    // cleanPath drops the trailing "/" that the first pass adds, so the path is normalized again;
    // "a/../b" becomes the working folder plus "/b/".
    return NormalizeCleanerCachePath(QDir::cleanPath(NormalizeCleanerCachePath(text)));
}

void TNetCacheSettingsForm::LoadCacheSettings()
{
    m_ui->edCachePath->setText(GetNetCachePath(true));
    // Scrolls the edit back to its start, so a long path shows its root.
    m_ui->edCachePath->home(false);
    m_ui->spCacheDaily->setValue(GetNetCacheLifeDays());
    UpdateClearButton();
}

void TNetCacheSettingsForm::UpdateClearButton()
{
    TvcNetCacheCleaner cleaner;
    cleaner.CachePath = GetNetCachePath(true);
    // A negative stored lifetime is clamped to 0 before the unsigned cast; otherwise -1 would
    // become 4294967295 days.
    cleaner.CacheLifeDays = static_cast<uint32_t>(std::max(GetNetCacheLifeDays(), 0));
    const int64_t size = cleaner.CalcCacheSize();
    m_ui->btnClearCache->setText(
        Format(Translate(QStringLiteral("Очистить кэш (%s)")), {FormatByteSize(size)}));
    // An empty folder leaves the button disabled, which SaveCacheSettings later reads as nothing
    // old to clear.
    m_ui->btnClearCache->setEnabled(size != 0);
}

void TNetCacheSettingsForm::btnClearCacheClick()
{
    ClearCache();
    // Re-measures, so the label shows the size left and the button is disabled once the folder is
    // empty.
    UpdateClearButton();
}

void TNetCacheSettingsForm::btnMenuSelectCachePathClick()
{
    QToolButton *button = m_ui->btnMenuSelectCachePath;
    m_pmSelectCachePath->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void TNetCacheSettingsForm::miUseDefCachePathClick()
{
    m_ui->edCachePath->setText(GetDefaultNetCachePath(true));
}

void TNetCacheSettingsForm::miDialogCachePathClick()
{
    const std::optional<QString> folder =
        m_dialogs.ChooseFolder(this, QStringLiteral("Please select directory..."), m_ui->edCachePath->text());
    // A cancelled chooser leaves the typed path unchanged.
    if (folder)
        m_ui->edCachePath->setText(*folder);
}

void TNetCacheSettingsForm::btnOkClick()
{
    const QString path = NormalizedCachePath(m_ui->edCachePath->text());
    // The edit shows the normalized path, so any failure message refers to what would be stored.
    m_ui->edCachePath->setText(path);
    // The folder is created and checked only when it differs from the stored one; an unchanged
    // path goes straight to accept.
    if (path != GetNetCachePath(true) && !MakeNetCacheDir(path)) {
        // When no folder exists, creation failed; an existing folder was refused for its owner or
        // permissions.
        if (!QFileInfo(path).isDir())
            throw Exception(Translate(QStringLiteral("Не удалось создать указанный каталог")));
        throw Exception(Translate(QStringLiteral("Этот каталог нельзя использовать для кэша: он должен "
                                                 "принадлежать вам, и писать в него можете только вы")));
    }
    accept();
}

void TNetCacheSettingsForm::SaveCacheSettings()
{
    const QString path = NormalizedCachePath(m_ui->edCachePath->text());
    const auto days = static_cast<int32_t>(std::trunc(m_ui->spCacheDaily->value()));
    // The agent is aligned first; when it fails, the message is shown and neither the folder nor
    // the days are stored.
    if (!m_agent(path, days)) {
        m_dialogs.Message(parentWidget(), gui::MessageKind::Error,
                          Translate(QStringLiteral("Не удалось настроить автоматическую очистку кэша, "
                                                   "настройки не сохранены")),
                          gui::Ok);
        return;
    }
    // Both questions are about the folder stored so far, measured when the dialog opened or was
    // last cleared.
    const bool oldCache = m_ui->btnClearCache->isEnabled();
    // Both prompts run while the old path is still stored, so ClearCache empties the old folder,
    // not the new one.
    if (oldCache && days == 0 &&
        m_dialogs.Message(parentWidget(), gui::MessageKind::Confirmation,
                          Translate(QStringLiteral("Вы отключили кэш, очистить его?")),
                          gui::Yes | gui::No) == gui::Yes)
        ClearCache();
    if (oldCache && path != GetNetCachePath(true) &&
        m_dialogs.Message(
            parentWidget(), gui::MessageKind::Confirmation,
            Translate(QStringLiteral(
                "Вы сменили каталог кэша, в старом каталоге остался старый кэш, очистить его?")),
            gui::Yes | gui::No) == gui::Yes)
        ClearCache();
    // Stored only after the clears, since ClearCache reads the stored path.
    SetNetCachePath(path);
    SetNetCacheLifeDays(days);
}
