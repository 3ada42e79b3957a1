#include "ui/HoverButton.h"

#include <QKeyEvent>

void HoverButton::enterEvent(QEnterEvent* e) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(e);
}

void HoverButton::leaveEvent(QEvent* e) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void HoverButton::keyPressEvent(QKeyEvent* e) {
    // Space is the button's own (pressed on the key, clicked on its release).
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && isEnabled() && !e->isAutoRepeat()) {
        animateClick();
        e->accept();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}
