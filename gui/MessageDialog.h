#pragma once
// The program's modal message: the kind's icon beside the text, and its buttons. The text wraps at
// words, and inside a run too long for a line (a path); the box is at most about half the screen
// wide and, with a text taller than about half the screen, scrolls it. Ctrl+C copies the text.

#include "gui/Dialogs.h"

#include <QDialog>

class QScrollArea;

namespace gui {

class WrapLabel;

class MessageDialog : public QDialog
{
    Q_OBJECT
public:
    MessageDialog(QWidget *owner, MessageKind kind, const QString &title, const QString &text,
                  Buttons buttons);

    // Shows the box modally; the button pressed, or the escape button (No, else Cancel, else the only
    // button) when it is closed otherwise.
    Button Run();

    WrapLabel *TextLabel() const { return m_text; }
    QScrollArea *TextArea() const { return m_area; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    Button EscapeButton() const;

    Buttons m_buttons;
    Button m_pressed = NoButton;
    WrapLabel *m_text = nullptr;
    QScrollArea *m_area = nullptr;
};

} // namespace gui
