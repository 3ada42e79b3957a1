#include "ui/ShownWatch.h"

#include <QEvent>
#include <QWidget>

ShownWatch::ShownWatch(QWidget* widget, std::function<void()> begin, std::function<void()> end)
    : QObject(widget), m_begin(std::move(begin)), m_end(std::move(end)) {
    widget->installEventFilter(this);
    if (widget->isVisible()) set(true);
}

ShownWatch::~ShownWatch() { set(false); }

bool ShownWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent()) {
        if (event->type() == QEvent::Show)
            set(true);
        else if (event->type() == QEvent::Hide)
            set(false);
    }
    return false;
}

void ShownWatch::set(bool on) {
    if (on == m_active) return;
    m_active = on;
    if (on)
        m_begin();
    else
        m_end();
}
