/*
 * A modal message box: an icon for the kind, the text in a scroll area, and standard buttons
 * mapped from the program's button bits. The constructor sizes the text area from the font and the
 * screen, and the layout is fixed to that size. Run() executes the dialog and returns the clicked
 * button; when the dialog is closed in any other way, it returns EscapeButton(). Ctrl+C copies the
 * whole message text.
 */
#include "gui/MessageDialog.h"

#include "gui/WrapLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace gui {

namespace {

// The text's width: its own up to this many characters, and never more than half the screen.
constexpr int kMaxChars = 60;
// With a 7-pixel average character the text is at least 210 and at most 420 pixels wide.
constexpr int kMinChars = 30;

QStyle::StandardPixmap IconOf(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Confirmation:
        return QStyle::SP_MessageBoxQuestion;
    case MessageKind::Error:
        return QStyle::SP_MessageBoxCritical;
    case MessageKind::Warning:
        return QStyle::SP_MessageBoxWarning;
    case MessageKind::Information:
        break;
    }
    // Information and any value outside the enumeration both get the information icon.
    return QStyle::SP_MessageBoxInformation;
}

struct ButtonMap
{
    Button ours;
    QDialogButtonBox::StandardButton qt;
};
// The order of this table is the order the buttons are added to the box.
constexpr ButtonMap kButtons[] = {{Yes, QDialogButtonBox::Yes},
                                  {No, QDialogButtonBox::No},
                                  {Ok, QDialogButtonBox::Ok},
                                  {Cancel, QDialogButtonBox::Cancel}};

} // namespace

MessageDialog::MessageDialog(QWidget *owner, MessageKind kind, const QString &title, const QString &text,
                             Buttons buttons)
    : QDialog(owner), m_buttons((buttons & (Yes | No | Ok | Cancel)) ? buttons : Ok)
{
    setWindowTitle(title);
    setObjectName(QStringLiteral("MessageDialog"));

    auto *icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(IconOf(kind), nullptr, this).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    m_text = new WrapLabel(text);
    m_text->setObjectName(QStringLiteral("lblMessage"));
    m_text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_area = new QScrollArea(this);
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setWidgetResizable(true);
    m_area->setWidget(m_text);
    m_text->setAutoFillBackground(false);

    auto *box = new QDialogButtonBox(this);
    for (const ButtonMap &b : kButtons)
        if (m_buttons & b.ours) {
            QPushButton *button = box->addButton(b.qt);
            // Each click stores our own button value before accept(), so Run() can tell a click
            // from an escape.
            connect(button, &QAbstractButton::clicked, this, [this, ours = b.ours] {
                m_pressed = ours;
                accept();
            });
        }
    // Yes takes precedence over Ok as the default; a box with only No or Cancel has no default set
    // here.
    for (Button preferred : {Yes, Ok})
        if (m_buttons & preferred) {
            for (const ButtonMap &b : kButtons)
                if (b.ours == preferred)
                    box->button(b.qt)->setDefault(true);
            break;
        }

    auto *grid = new QGridLayout(this);
    grid->addWidget(icon, 0, 0);
    grid->addWidget(m_area, 0, 1);
    grid->addWidget(box, 1, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    // A fixed size stops the user from resizing the box away from the computed text area.
    grid->setSizeConstraint(QLayout::SetFixedSize);

    // The text's space: its own width within bounds, its whole height up to half the screen, where
    // it scrolls.
    const QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    // Without any screen, an 800 by 600 area is assumed.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const QFontMetrics metrics(m_text->font());
    const int chars = metrics.averageCharWidth();
    // On a 1920-pixel-wide screen, with a 32-pixel icon and 7-pixel characters, the limit is
    // min(420, 960 - 64) = 420, and it never drops below 210.
    const int widest =
        std::max(chars * kMinChars, std::min(chars * kMaxChars, available.width() / 2 - 2 * iconSize));
    const int width = std::clamp(m_text->sizeHint().width(), chars * kMinChars, widest);
    // The height follows the wrapped width, so a long text gets taller, not wider.
    const int height = m_text->heightForWidth(width);
    // The limit is at least three lines, so a short screen still shows some text before scrolling.
    const int tallest = std::max(metrics.height() * 3, available.height() / 2);
    if (height <= tallest) {
        m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_area->setFixedSize(width, height);
    } else {
        m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // The scroll bar's width is added so that it does not take space from the wrapped text.
        m_area->setFixedSize(width + m_area->verticalScrollBar()->sizeHint().width(), tallest);
    }
}

void MessageDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(m_text->text());
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

Button MessageDialog::EscapeButton() const
{
    // No is preferred over Cancel, so a Yes/No/Cancel box closed without a click answers No.
    if (m_buttons & No)
        return No;
    if (m_buttons & Cancel)
        return Cancel;
    // Ok or Yes is the answer to closing only when it is the sole button; a Yes/Ok pair closed
    // without a click gives NoButton.
    for (Button b : {Ok, Yes})
        if (m_buttons == b)
            return b;
    return NoButton;
}

Button MessageDialog::Run()
{
    // Resetting lets the same dialog run again without returning the previous answer.
    m_pressed = NoButton;
    exec();
    return m_pressed != NoButton ? m_pressed : EscapeButton();
}

} // namespace gui
