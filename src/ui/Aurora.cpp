#include "ui/Aurora.h"

#include "metrics/Perf.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>

Aurora::Aurora(const QColor& tint, QWidget* parent) : QWidget(parent) {
    m_target = m_shown = tint.isValid() ? tint : Theme::indigo();
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_anim.setDuration(tintAnimationMs);
    m_anim.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shown = v.value<QColor>();
        update();
    });
    // Saver mode ends a running ease at once rather than letting it finish.
    connect(&Perf::shared(), &Perf::liteChanged, this, [this](bool lite) {
        if (!lite || !animating()) return;
        m_anim.stop();
        m_shown = m_target;
        update();
    });
}

bool Aurora::animating() const { return m_anim.state() == QAbstractAnimation::Running; }

void Aurora::setTint(const QColor& tint) {
    if (!tint.isValid() || tint == m_target) return;
    m_target = tint;
    m_anim.stop();
    if (Perf::shared().lite() || !isVisible()) {
        m_shown = tint;
        update();
        return;
    }
    m_anim.setStartValue(m_shown);
    m_anim.setEndValue(tint);
    m_anim.start();
}

void Aurora::paint(QPainter& p, const QRectF& rect, const QColor& tint, bool dark, Look look) {
    p.fillRect(rect, Theme::token(Theme::Token::bg, dark));
    if (look == Look::flat) return;
    const Theme::WindowGlow strength = Theme::windowGlow(dark);
    p.save();
    p.setPen(Qt::NoPen);

    auto glow = [&](QPointF unit, qreal radius, const QColor& c, qreal opacity) {
        const QPointF centre(rect.left() + unit.x() * rect.width(), rect.top() + unit.y() * rect.height());
        QRadialGradient g(centre, radius);
        g.setColorAt(0, Theme::withOpacity(c, opacity));
        g.setColorAt(1, Theme::withOpacity(c, 0));
        p.fillRect(rect, g);
    };
    glow({0.12, 0.0}, tintRadius, tint, strength.tint);
    glow({0.95, 0.95}, purpleRadius, Theme::purple(), strength.purple);
    p.restore();
}

const QPixmap& Aurora::picture() {
    static const QPixmap none;
    // Each frame of an ease differs; caching would only add a copy.
    if (animating()) return none;
    const Look look = LookStore::shared().look();
    const bool dark = Theme::isDark();
    const qreal dpr = devicePixelRatioF();
    const QString key = QStringLiteral("%1x%2@%3|%4|%5|%6")
                            .arg(width())
                            .arg(height())
                            .arg(dpr)
                            .arg(m_shown.rgba())
                            .arg(dark)
                            .arg(int(look));
    if (key != m_cacheKey || m_cache.isNull()) {
        m_cache = QPixmap((QSizeF(size()) * dpr).toSize());
        m_cache.setDevicePixelRatio(dpr);
        QPainter cp(&m_cache);
        paint(cp, QRectF(QPointF(0, 0), QSizeF(size())), m_shown, dark, look);
        m_cacheKey = key;
        ++m_pictureSerial;
    }
    return m_cache;
}

void Aurora::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const QPixmap& cached = picture();
    if (cached.isNull())
        paint(p, QRectF(rect()), m_shown, Theme::isDark(), LookStore::shared().look());
    else
        ViewPaint::drawCached(p, e->region(), cached);
}
