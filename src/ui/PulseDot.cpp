#include "ui/PulseDot.h"

#include "ui/Theme.h"

#include <QPainter>

PulseDot::PulseDot(const QColor& color, QWidget* parent) : QWidget(parent), m_color(color) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

void PulseDot::setColor(const QColor& c) {
    if (c == m_color) return;
    m_color = c;
    update();
}

void PulseDot::paint(QPainter& p, const QPointF& centre, const QColor& color, Look look) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (look == Look::gradient) {
        p.setBrush(Theme::withOpacity(color, haloOpacity));
        p.drawEllipse(centre, haloSize / 2, haloSize / 2);
    }
    p.setBrush(color);
    p.drawEllipse(centre, dotSize / 2, dotSize / 2);
    p.restore();
}

void PulseDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()).center(), m_color, LookStore::shared().look());
}
