/*
 * Checks which button a gui::MessageDialog answers with for clicks, keys and closing, and that a
 * long text is shown whole, unformatted and copyable. RunBox makes a confirmation box, queues the
 * test's action and returns what Run answers. Press and PressKey build the usual actions.
 */
#include "gui/MessageDialog.h"
#include "gui/WrapLabel.h"
#include "tests/gui/GuiTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <functional>

namespace {

// Runs the box and acts on it once it shows.
gui::Button RunBox(gui::Buttons buttons, const std::function<void(gui::MessageDialog &)> &act,
                   const QString &text = QStringLiteral("Question?"))
{
    GuiTestApp();
    gui::MessageDialog box(nullptr, gui::MessageKind::Confirmation, QStringLiteral("Title"), text, buttons);
    // A zero timer fires only once the event loop is served, so the action runs after Run has
    // started. With the box as context, the timer is dropped if the box is gone.
    QTimer::singleShot(0, &box, [&] { act(box); });
    return box.Run();
}

std::function<void(gui::MessageDialog &)> Press(QDialogButtonBox::StandardButton button)
{
    return
        [button](gui::MessageDialog &box) { box.findChild<QDialogButtonBox *>()->button(button)->click(); };
}

void PressKey(QWidget &box, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // sendEvent delivers the key straight to the box, whatever has focus.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&box, &press);
}

TEST(MessageDialog, AnswersWithThePressedButtonOrItsEscapeButton)
{
    // Escape answers No for Yes/No, Cancel for Ok/Cancel and Ok where Ok is alone. Closing answers
    // Ok, and a box asked for no buttons gets Ok.
    struct Case
    {
        const char *name;
        gui::Buttons buttons;
        std::function<void(gui::MessageDialog &)> act;
        gui::Button answer;
    } const cases[] = {
        {"yes", gui::Yes | gui::No, Press(QDialogButtonBox::Yes), gui::Yes},
        {"no", gui::Yes | gui::No, Press(QDialogButtonBox::No), gui::No},
        {"escape of yes/no", gui::Yes | gui::No, [](auto &box) { PressKey(box, Qt::Key_Escape); }, gui::No},
        {"escape of ok/cancel", gui::Ok | gui::Cancel, [](auto &box) { PressKey(box, Qt::Key_Escape); },
         gui::Cancel},
        {"escape of ok alone", gui::Ok, [](auto &box) { PressKey(box, Qt::Key_Escape); }, gui::Ok},
        {"closed", gui::Ok, [](auto &box) { box.close(); }, gui::Ok},
        {"return takes yes", gui::Yes | gui::No, [](auto &box) { PressKey(box, Qt::Key_Return); }, gui::Yes},
        {"no buttons asked: ok", gui::NoButton, Press(QDialogButtonBox::Ok), gui::Ok},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RunBox(c.buttons, c.act), c.answer) << c.name;
}

TEST(MessageDialog, ShowsItsTextWholeAndCopiesIt)
{
    // A text taller than half the screen scrolls inside a box that stays on it; markup is shown as
    // it is written.
    const QString text = QStringLiteral("<b>not bold</b> ") + QString(60, QLatin1Char('/')).repeated(200);
    // The text is the markup followed by 12000 slashes (60 repeated 200 times), with no blank
    // among the slashes to wrap at.
    RunBox(
        gui::Ok,
        [&](gui::MessageDialog &box) {
            EXPECT_EQ(box.TextLabel()->text().toStdString(), text.toStdString());
            EXPECT_EQ(box.TextLabel()->textFormat(), Qt::PlainText);
            EXPECT_EQ(box.TextArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
            // At its own width the label is as tall as its wrapped text, so no line is cut.
            EXPECT_GE(box.TextLabel()->height(), box.TextLabel()->heightForWidth(box.TextLabel()->width()));
            EXPECT_TRUE(box.screen()->availableGeometry().contains(box.frameGeometry()));
            PressKey(box, Qt::Key_C, Qt::ControlModifier);
            EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text.toStdString());
            // Closing ends Run, as in the closed case, so RunBox returns.
            box.close();
        },
        text);
}

} // namespace
