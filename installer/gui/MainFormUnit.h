#pragma once
// Lumset's window: the product description over a background and one button, "Установить". A click
// animates the button away and the progress bar in, lets the engine check the target (asking
// yes/no questions), then runs the copy job and shows its progress, its end with a short finish
// animation, or its error. Closing the window during a job asks first.

#include "installer/tgSetupUnit.h"

#include <QMargins>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <memory>

class QAbstractAnimation;
class QEasingCurve;
class QGraphicsOpacityEffect;
class QTimer;
class QVariantAnimation;

namespace gui {
class Dialogs;
}
namespace Ui {
class TfrmMain;
}

class TfrmMain : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        // The bundle whose programs are installed (with or without a trailing "/").
        QString bundlePath;
        // Multiplies every animation's duration; 0 makes them end at once (tests).
        double animationScale = 1.0;
    };

    TfrmMain(gui::Dialogs &dialogs, const Options &options, QWidget *parent = nullptr);
    ~TfrmMain() override;

    TtgSetup &Setup() { return *m_setup; }
    // The running bundle's folder with a trailing "/".
    static QString GetBundlePath();

    // Texts and states a test can look at.
    QString DescriptionText() const;
    int ProgressValue() const;
    bool SetupButtonEnabled() const;

    // A request to end from outside (SIGTERM): the window closes as after "Yes" to the close
    // question, stopping a running job.
    void TerminateRequest();

public Q_SLOTS:
    void btnSetupClick();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void LoadBackgrounds();
    void InitLayout();
    void PlaceControls();
    // The frame's width on each side (none before the window system has decorated the window).
    QMargins FrameMargins() const;
    // Gives the window the configured outer size and centres its frame, once per frame it gets.
    void FitToFrame();
    void LoadFinishStrip();
    void ShowFinishFrame(int frame);

    void InstallStatus(double percent, bool finished);
    void InstallError(const QString &text);

    int animationMs(double seconds) const;
    QAbstractAnimation *AnimateY(QWidget *widget, int y, double seconds, const QEasingCurve &curve);
    QAbstractAnimation *AnimateOpacity(QGraphicsOpacityEffect *effect, double value, double seconds,
                                       const QEasingCurve &curve);
    // Runs the animation to its end while the event loop keeps running.
    void RunAndWait(QAbstractAnimation *animation);

    std::unique_ptr<Ui::TfrmMain> m_ui;
    gui::Dialogs &m_dialogs;
    Options m_options;
    std::unique_ptr<TtgSetup> m_setup;
    QGraphicsOpacityEffect *m_buttonOpacity = nullptr;
    QGraphicsOpacityEffect *m_progressOpacity = nullptr;
    QGraphicsOpacityEffect *m_background1Opacity = nullptr;
    QGraphicsOpacityEffect *m_background2Opacity = nullptr;
    QVariantAnimation *m_finishAnimation = nullptr;
    QPixmap m_finishStrip;
    bool m_clicked = false;
    bool m_closed = false;
    bool m_closing = false;
    bool m_terminateRequested = false;
    bool m_descriptionToBottom = false;
    bool m_fitted = false;
    QMargins m_fittedMargins;
    QTimer *m_frameWatch = nullptr;
    int m_frameChecks = 0;
};
