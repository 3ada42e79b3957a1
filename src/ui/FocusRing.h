#pragma once
// The keyboard focus made visible: once the user moves the focus with the
// keyboard (Tab, Backtab, or any key pressed while a control holds it), a
// ring in the accent colour is drawn over the control that has it, and it
// follows the focus from control to control. A mouse press puts it away
// until the keyboard is used again. One ring for the whole application, so
// every control (painted buttons, switches, pickers, chips, sidebar, cards
// that act) shows it the same way without drawing it itself; text fields
// show their caret instead and get no ring.
//
// Space and Enter act on a focused control: QAbstractButton takes Space
// itself; activates() tells a control's key handler which keys to take.
//
// Main thread only.

#include <QObject>
#include <QPointer>

class QKeyEvent;
class QWidget;

class FocusRing : public QObject {
    Q_OBJECT
public:
    // The application's ring, installed on first use.
    static FocusRing& shared();

    // The control the ring is drawn on now; null while it is put away.
    QWidget* shownOn() const;
    // The ring widget itself (tests look at its pixels); null while put away.
    QWidget* ring() const;

    // Space, Enter and Return: the keys that act on a focused control.
    static bool activates(const QKeyEvent* e);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    FocusRing();
    void showOn(QWidget* w);
    void hide();
    void onFocusChanged(QWidget* old, QWidget* now);

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_ring;
    bool m_keyboard = false;  // the last input was the keyboard
};
