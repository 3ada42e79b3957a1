#pragma once
// A painted button that knows whether the pointer is over it: `hover()` is
// true between the enter and the leave, and each change repaints, so a
// subclass only reads `hover()` in its paintEvent. With the keyboard focus,
// Space, Enter and Return click it (FocusRing shows where the focus is).

#include <QAbstractButton>

class HoverButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HoverButton(QWidget* parent = nullptr) : QAbstractButton(parent) {}
    bool hover() const { return m_hover; }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool m_hover = false;
};
