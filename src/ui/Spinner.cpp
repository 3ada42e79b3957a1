#include "ui/Spinner.h"

#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

Spinner::Spinner(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
    setFixedSize(16, 16);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

void Spinner::showEvent(QShowEvent*) { m_timer->start(); }
void Spinner::hideEvent(QHideEvent*) { m_timer->stop(); }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    const double r = std::min(width(), height()) / 2.0;
    for (int i = 0; i < 12; ++i) {
        const double a = (i * 30.0 - 90.0) * M_PI / 180.0;
        const int age = (m_step - i + 12) % 12;
        QPen pen(Theme::withOpacity(ViewPaint::secondary(), 1.0 - age / 13.0), 1.6, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(c.x() + std::cos(a) * r * 0.45, c.y() + std::sin(a) * r * 0.45),
                   QPointF(c.x() + std::cos(a) * r * 0.9, c.y() + std::sin(a) * r * 0.9));
    }
}
