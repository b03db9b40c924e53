#include "installer/gui/MainFormUnit.h"

#include "foundation/llLocalizerApiUnit.h"
#include "foundation/suFileUtilsUnit.h"
#include "gui/Application.h"
#include "gui/Dialogs.h"
#include "gui/Language.h"
#include "gui/suFMXUtilsUnit.h"
#include "platform/MainThreadSync.h"

#include "ui_MainFormUnit.h"

#include <QCloseEvent>
#include <QDir>
#include <QEasingCurve>
#include <QEventLoop>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

// The window's resources live in a static library: register them before first use.
static void initInstallerResources()
{
    Q_INIT_RESOURCE(installer);
}

namespace {

constexpr int kFinishFrames = 25;
constexpr int kFinishSize = 100;

QGraphicsOpacityEffect *opacityEffect(QWidget *widget, double opacity)
{
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(opacity);
    widget->setGraphicsEffect(effect);
    return effect;
}

} // namespace

TfrmMain::TfrmMain(gui::Dialogs &dialogs, const Options &options, QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TfrmMain>()), m_dialogs(dialogs), m_options(options)
{
    initInstallerResources();
    m_ui->setupUi(this);
    gui::FormLoaded(this); // the texts of the form in the user's language
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    m_setup = std::make_unique<TtgSetup>(m_options.bundlePath);
    // The configured size is the outer size; until the frame is known it is the client area's.
    setFixedSize(m_setup->Settings().Width(), m_setup->Settings().Height());

    for (QWidget *image :
         {static_cast<QWidget *>(m_ui->imBackground1), static_cast<QWidget *>(m_ui->imBackground2)})
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The description shows over the backgrounds and scrolls what its space cannot hold.
    m_ui->lblProductDescription->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ui->lblProductDescription->setAutoFillBackground(false);
    m_ui->scrDescription->viewport()->setAutoFillBackground(false);
    m_ui->rctAniFinish->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_buttonOpacity = opacityEffect(m_ui->btnSetup, 1.0);
    m_progressOpacity = opacityEffect(m_ui->pbProgress, 0.0);
    m_background1Opacity = opacityEffect(m_ui->imBackground1, 1.0);
    m_background2Opacity = opacityEffect(m_ui->imBackground2, 0.0);

    LoadBackgrounds();
    m_ui->lblProductDescription->setText(m_setup->Settings().ProductDescription());
    InitLayout();
    LoadFinishStrip();

    connect(m_ui->btnSetup, &QPushButton::clicked, this, &TfrmMain::btnSetupClick);

    // Two seconds of looking for the frame after the window is shown.
    m_frameWatch = new QTimer(this);
    m_frameWatch->setInterval(50);
    connect(m_frameWatch, &QTimer::timeout, this, [this] {
        FitToFrame();
        if (++m_frameChecks >= 40 || !m_fittedMargins.isNull())
            m_frameWatch->stop();
    });
}

TfrmMain::~TfrmMain()
{
    // The job's callbacks touch the bar and the label: stop it while they still exist.
    m_setup.reset();
}

QString TfrmMain::GetBundlePath()
{
    return GetMainBundlePath();
}

QString TfrmMain::DescriptionText() const
{
    return m_ui->lblProductDescription->text();
}

int TfrmMain::ProgressValue() const
{
    return m_ui->pbProgress->value();
}

bool TfrmMain::SetupButtonEnabled() const
{
    return m_ui->btnSetup->isEnabled();
}

void TfrmMain::LoadBackgrounds()
{
    const TtgSetup::TSettings &settings = m_setup->Settings();
    if (!settings.Background().isEmpty() && QFileInfo::exists(settings.Background()))
        m_ui->imBackground1->setPixmap(QPixmap(settings.Background()));
    if (!settings.Background2().isEmpty() && QFileInfo::exists(settings.Background2()))
        m_ui->imBackground2->setPixmap(QPixmap(settings.Background2()));
}

void TfrmMain::PlaceControls()
{
    const int w = width();
    const int h = height();
    m_ui->imBackground1->setGeometry(0, 0, w, h);
    m_ui->imBackground2->setGeometry(0, 0, w, h);
    // The description fills the space above the button (designed at 482 by 296, where it is anchored
    // to all four sides: at other sizes the anchors would run it under the button, or leave it no
    // room). Once the button has gone it keeps at least that space; after an error, with the bar gone
    // too, the message has the window down to its bottom margin. What the space cannot hold scrolls.
    QPushButton *button = m_ui->btnSetup;
    const int buttonTop = 100 + (h - 100 - button->height()) / 2;
    int bottom = m_clicked ? std::max(h - 143, buttonTop - 8) : buttonTop - 8;
    if (m_descriptionToBottom)
        bottom = h - 24;
    if (!m_clicked)
        button->move((w - button->width()) / 2, buttonTop);
    m_ui->scrDescription->setGeometry(24, 48, std::max(0, w - 49), std::max(0, bottom - 48));
    m_ui->pbProgress->setGeometry(50, m_ui->pbProgress->y(), std::max(0, w - 100),
                                  m_ui->pbProgress->height());
}

QMargins TfrmMain::FrameMargins() const
{
    const QWindow *window = windowHandle();
    const QMargins margins = window ? window->frameMargins() : QMargins();
    // While the window is being made the platform may not know its frame yet.
    if (margins.left() < 0 || margins.top() < 0 || margins.right() < 0 || margins.bottom() < 0)
        return QMargins();
    return margins;
}

void TfrmMain::FitToFrame()
{
    if (!isVisible())
        return;
    const QMargins margins = FrameMargins();
    if (m_fitted && margins == m_fittedMargins)
        return;
    m_fitted = true;
    m_fittedMargins = margins;
    const TtgSetup::TSettings &settings = m_setup->Settings();
    setFixedSize(std::max(1, settings.Width() - margins.left() - margins.right()),
                 std::max(1, settings.Height() - margins.top() - margins.bottom()));
    PlaceControls();
    // Centred by its frame, title bar included, on the display that holds it.
    CenterFormOnDisplay(this, -1);
}

bool TfrmMain::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // The window system decorates the window some time after it is shown, and not always with an
    // event that says so (a window placed by the program keeps its position): fit the outer size and
    // centre again whenever the frame's margins change, and only then, so a window the user moved
    // stays where it is. For a while after showing, the margins are also looked at on a timer.
    switch (event->type()) {
    case QEvent::Show:
        m_frameChecks = 0;
        m_frameWatch->start();
        FitToFrame();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        FitToFrame();
        break;
    default:
        break;
    }
    return handled;
}

void TfrmMain::InitLayout()
{
    PlaceControls();
    m_progressOpacity->setOpacity(0.0);
    m_ui->pbProgress->move(m_ui->pbProgress->x(), -5 - m_ui->pbProgress->height());
    m_background1Opacity->setOpacity(1.0);
    m_background2Opacity->setOpacity(0.0);
    m_ui->rctAniFinish->move((m_setup->Settings().Width() - m_ui->rctAniFinish->width()) / 2,
                             -m_ui->rctAniFinish->height());
}

void TfrmMain::LoadFinishStrip()
{
    m_finishStrip = QPixmap(QStringLiteral(":/installer/finish-strip.svg"));
    m_finishAnimation = new QVariantAnimation(this);
    m_finishAnimation->setStartValue(0);
    m_finishAnimation->setEndValue(kFinishFrames - 1);
    m_finishAnimation->setDuration(animationMs(1.0));
    connect(m_finishAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { ShowFinishFrame(value.toInt()); });
    ShowFinishFrame(0);
    // Enabled at load: it plays once while the rectangle still waits above the window.
    m_finishAnimation->start();
}

void TfrmMain::ShowFinishFrame(int frame)
{
    if (m_finishStrip.isNull())
        return;
    const int frameWidth = m_finishStrip.width() / kFinishFrames;
    m_ui->rctAniFinish->setPixmap(
        m_finishStrip.copy(frame * frameWidth, 0, frameWidth, m_finishStrip.height())
            .scaled(kFinishSize, kFinishSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

int TfrmMain::animationMs(double seconds) const
{
    return static_cast<int>(seconds * 1000.0 * m_options.animationScale + 0.5);
}

QAbstractAnimation *TfrmMain::AnimateY(QWidget *widget, int y, double seconds, const QEasingCurve &curve)
{
    auto *animation = new QPropertyAnimation(widget, "pos", widget);
    animation->setEndValue(QPoint(widget->x(), y));
    animation->setDuration(animationMs(seconds));
    animation->setEasingCurve(curve);
    return animation;
}

QAbstractAnimation *TfrmMain::AnimateOpacity(QGraphicsOpacityEffect *effect, double value, double seconds,
                                             const QEasingCurve &curve)
{
    auto *animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setEndValue(value);
    animation->setDuration(animationMs(seconds));
    animation->setEasingCurve(curve);
    return animation;
}

void TfrmMain::RunAndWait(QAbstractAnimation *animation)
{
    QEventLoop loop;
    connect(animation, &QAbstractAnimation::finished, &loop, &QEventLoop::quit);
    connect(animation, &QObject::destroyed, &loop, &QEventLoop::quit);
    QPointer<QAbstractAnimation> guard(animation);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    if (guard && guard->state() == QAbstractAnimation::Running)
        loop.exec();
}

void TfrmMain::btnSetupClick()
{
    // One installation per window: the button takes no second click, even while the cross-fade
    // below keeps the event loop running.
    if (m_clicked)
        return;
    m_clicked = true;
    m_ui->btnSetup->setEnabled(false);
    PlaceControls();

    m_ui->lblProductDescription->setText(Translate(QStringLiteral("Идет установка")));
    const int windowHeight = frameGeometry().height();
    QPushButton *button = m_ui->btnSetup;
    QProgressBar *bar = m_ui->pbProgress;
    AnimateY(button, windowHeight + button->height(), 0.5, QEasingCurve::OutSine)
        ->start(QAbstractAnimation::DeleteWhenStopped);
    AnimateOpacity(m_buttonOpacity, 0.0, 0.4, QEasingCurve::Linear)
        ->start(QAbstractAnimation::DeleteWhenStopped);
    AnimateY(bar, (windowHeight - bar->height()) / 2, 0.5, QEasingCurve::OutElastic)
        ->start(QAbstractAnimation::DeleteWhenStopped);
    AnimateOpacity(m_progressOpacity, 1.0, 0.4, QEasingCurve::Linear)
        ->start(QAbstractAnimation::DeleteWhenStopped);

    if (!m_setup->Settings().Background2().isEmpty()) {
        QPointer<TfrmMain> self(this);
        AnimateOpacity(m_background1Opacity, 0.0, 0.4, QEasingCurve::OutQuint)
            ->start(QAbstractAnimation::DeleteWhenStopped);
        RunAndWait(AnimateOpacity(m_background2Opacity, 1.0, 0.4, QEasingCurve::OutQuint));
        // The window may have been closed (or destroyed) while the cross-fade ran.
        if (!self || m_closed)
            return;
    }

    try {
        m_setup->Validate([this](const QString &question) {
            return m_dialogs.Message(this, gui::MessageKind::Confirmation, question, gui::Yes | gui::No) ==
                   gui::Yes;
        });
    } catch (const EAbort &e) {
        m_dialogs.Message(this, gui::MessageKind::Error, e.Message(), gui::Ok);
        gui::Application::Terminate(this);
        return;
    } catch (const EInsufficientPrivilegesToWrite &) {
        m_dialogs.Message(this, gui::MessageKind::Warning,
                          Translate(QStringLiteral("Внимание, ваша система сконфигурирована так, что для "
                                                   "записи в папку \"Программы\" необходимы "
                                                   "права администратора.\r\nПосле закрытия этого диалога "
                                                   "откроется папка с программой. Перетащите "
                                                   "ее в папку \"Программы\" самостоятельно.")),
                          gui::Ok);
        // Where no file manager can show the folder, the user learns where it is.
        const QString folder = m_setup->InternalStorageFolder();
        if (!m_dialogs.ShowFolder(folder))
            m_dialogs.Message(this, gui::MessageKind::Warning, QDir::toNativeSeparators(folder), gui::Ok);
        gui::Application::Terminate(this);
        return;
    } catch (const std::exception &e) {
        m_dialogs.Message(this, gui::MessageKind::Error, ExceptionText(e), gui::Ok);
        gui::Application::Terminate(this);
        return;
    }

    m_setup->Install([this](double percent, bool finished) { InstallStatus(percent, finished); },
                     [this](const QString &text) { InstallError(text); });
}

// The job's reports are queued to the window's thread; the copy goes on without waiting for them.
// Queued reports keep their order, and those still queued when the window goes are dropped with it.
void TfrmMain::InstallStatus(double percent, bool finished)
{
    QMetaObject::invokeMethod(this, [this, percent, finished] {
        m_ui->pbProgress->setValue(static_cast<int>(percent));
        if (!finished)
            return;
        const int windowHeight = frameGeometry().height();
        AnimateY(m_ui->pbProgress, windowHeight + 10, 0.5, QEasingCurve::OutCubic)
            ->start(QAbstractAnimation::DeleteWhenStopped);
        AnimateY(m_ui->rctAniFinish, (height() - m_ui->rctAniFinish->height()) / 2 + 30, 0.5,
                 QEasingCurve::OutCubic)
            ->start(QAbstractAnimation::DeleteWhenStopped);
        m_finishAnimation->stop();
        m_finishAnimation->start();
        m_ui->lblProductDescription->setText(Translate(QStringLiteral("Установка завершена.")));
    }, Qt::QueuedConnection);
}

void TfrmMain::InstallError(const QString &text)
{
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            QAbstractAnimation *fade = AnimateOpacity(m_progressOpacity, 0.0, 0.2, QEasingCurve::Linear);
            connect(fade, &QAbstractAnimation::finished, m_ui->pbProgress, &QWidget::hide);
            fade->start(QAbstractAnimation::DeleteWhenStopped);
            m_descriptionToBottom = true;
            PlaceControls();
            m_ui->lblProductDescription->setText(
                Translate(QStringLiteral("Во время установки произошка ошибка: ")) + text);
        },
        Qt::QueuedConnection);
}

void TfrmMain::TerminateRequest()
{
    m_terminateRequested = true;
    close();
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    // A close request that arrives while the question is open or the job is being stopped (the wait
    // keeps the window served) is the same request again: the first one decides.
    if (m_closing) {
        event->ignore();
        return;
    }
    m_closing = true;
    struct Reset
    {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_closing};
    if (m_setup && m_setup->Running() && !m_terminateRequested) {
        const gui::Button answer =
            m_dialogs.Message(this, gui::MessageKind::Confirmation,
                              Translate(QStringLiteral("Вы действительно хотите прервать установку и выйти "
                                                       "(программа может быть установлена не правильно)?")),
                              gui::Yes | gui::No);
        // A request to end that came while the question was open answers it.
        if (answer != gui::Yes && !m_terminateRequested) {
            event->ignore();
            return;
        }
    }
    // Stop the job now, while the widgets its callbacks touch still exist.
    if (m_setup)
        m_setup->CancelInstall();
    m_closed = true;
    event->accept();
}
