#include "ui/GlassCard.h"

#include "ui/Aurora.h"
#include "ui/CardChrome.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QEnterEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

GlassCard::GlassCard(const QString& title, const QString& icon, const QColor& tint, QWidget* content, QWidget* parent)
    : QWidget(parent), m_title(title), m_icon(icon), m_tint(tint.isValid() ? tint : Theme::indigo()) {
    setAttribute(Qt::WA_Hover, false);  // enter/leave are enough; no repaint on every move
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(int(padding), int(padding), int(padding), int(padding));
    m_outer->setSpacing(int(spacing));
    m_outer->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    if (!title.isEmpty()) {
        QFont f = Chrome::font(Chrome::captionSize, QFont::DemiBold);
        f.setLetterSpacing(QFont::AbsoluteSpacing, captionTracking);
        // Capitals are applied to the shown text, after translation.
        m_caption = new ChromeText(
            Chrome::text(title).toUpper(), f, [] { return Theme::muted(); }, this);
        m_caption->setHeading(true);
        m_outer->addWidget(m_caption);
    }
    m_body = new QVBoxLayout();
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(int(spacing));
    m_outer->addLayout(m_body);
    // Content keeps to the top when the card is taller than it needs.
    m_outer->addStretch(1);

    if (content) setContent(content);
}

void GlassCard::setTint(const QColor& tint) {
    if (tint == m_tint) return;
    m_tint = tint;
    update();
}

void GlassCard::setContent(QWidget* w) {
    if (w) m_body->addWidget(w);
}

void GlassCard::paintBackground(QPainter& p, const QRectF& rect, const QColor& tint, bool hover, Look look) {
    const qreal radius = cornerRadius(look);
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (look == Look::flat) {
        p.fillPath(shape, Theme::surface());
        p.restore();
        return;
    }
    // The surface at 72 % with the tint's wash over it, as one fill: the wash's
    // alpha falls linearly, so the composite is linear too and two stops carry it.
    auto over = [](const QColor& top, qreal a, const QColor& under, qreal b) {
        const qreal alpha = a + b * (1 - a);
        if (alpha <= 0) return QColor(0, 0, 0, 0);
        auto mix = [&](qreal t, qreal u) { return (t * a + u * b * (1 - a)) / alpha; };
        QColor c;
        c.setRgbF(float(mix(top.redF(), under.redF())), float(mix(top.greenF(), under.greenF())),
                  float(mix(top.blueF(), under.blueF())), float(alpha));
        return c;
    };
    const QColor surface = Theme::surface();
    QLinearGradient fill(rect.topLeft(), rect.bottomRight());
    fill.setColorAt(0, over(tint, washOpacity(hover) * tint.alphaF(), surface, surfaceOpacity));
    fill.setColorAt(1, Theme::withOpacity(surface, surfaceOpacity));
    p.fillPath(shape, fill);

    // The border lies inside the edge: stroke a shape inset by half its width.
    const qreal half = borderWidth / 2;
    const QRectF inner = rect.adjusted(half, half, -half, -half);
    QLinearGradient rim(inner.topLeft(), inner.bottomRight());
    rim.setColorAt(0, Theme::withOpacity(Theme::border(), 0.45));
    rim.setColorAt(1, Theme::withOpacity(Theme::border(), 0.08));
    p.setPen(QPen(QBrush(rim), borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(inner, radius - half, radius - half);
    p.restore();
}

Aurora* GlassCard::backdrop() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* aurora = qobject_cast<Aurora*>(w)) return aurora;
        // A card in a card, on a filled background, or a window of its own: the card draws over whatever is there.
        if (qobject_cast<GlassCard*>(w) || w->autoFillBackground() || w->isWindow()) return nullptr;
    }
    return nullptr;
}

void GlassCard::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Over the window's background the card draws that background under itself and is opaque:
    // what repaints inside it then costs nothing beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent, backdrop() != nullptr);
}

void GlassCard::paintEvent(QPaintEvent* e) {
    // Cards repaint with their content on every sampling pass; the background
    // only changes with size, tint, pointer, look or appearance, so keep it.
    const Look look = LookStore::shared().look();
    const qreal dpr = devicePixelRatioF();
    const QString key = QStringLiteral("%1x%2@%3|%4|%5|%6|%7")
                            .arg(width())
                            .arg(height())
                            .arg(dpr)
                            .arg(m_tint.rgba())
                            .arg(m_hover)
                            .arg(int(look))
                            .arg(Theme::isDark());
    if (key != m_cacheKey || m_cache.isNull()) {
        m_cache = QPixmap((QSizeF(size()) * dpr).toSize());
        m_cache.setDevicePixelRatio(dpr);
        m_cache.fill(Qt::transparent);
        QPainter cp(&m_cache);
        paintBackground(cp, QRectF(rect()), m_tint, m_hover, look);
        m_cacheKey = key;
    }
    QPainter p(this);
    Aurora* under = backdrop();
    const bool opaque = testAttribute(Qt::WA_OpaquePaintEvent);
    if (bool(under) != opaque) {
        // What lies beneath changed after the card was shown (a scroll area fills the background of
        // what it is given): this repaint as decided, the next ones as it is now.
        QMetaObject::invokeMethod(
            this,
            [this] {
                setAttribute(Qt::WA_OpaquePaintEvent, backdrop() != nullptr);
                update();
            },
            Qt::QueuedConnection);
    }
    if (!opaque || !under) {
        if (opaque) p.fillRect(e->rect(), Theme::bg());
        ViewPaint::drawCached(p, e->region(), m_cache);
        return;
    }
    const QPoint at = mapTo(under, QPoint(0, 0));
    const QPixmap& behind = under->picture();
    if (behind.isNull()) {
        // The background is easing to a new tint: its frame of the moment, then the card.
        p.save();
        p.translate(-at);
        Aurora::paint(p, QRectF(under->rect()), under->shownTint(), Theme::isDark(), look);
        p.restore();
        ViewPaint::drawCached(p, e->region(), m_cache);
        return;
    }
    const QString opaqueKey =
        QStringLiteral("%1|%2,%3|%4").arg(key).arg(at.x()).arg(at.y()).arg(under->pictureSerial());
    if (opaqueKey != m_opaqueKey || m_opaque.isNull()) {
        m_opaque = QPixmap(m_cache.size());
        m_opaque.setDevicePixelRatio(dpr);
        m_opaque.fill(Theme::bg());
        QPainter op(&m_opaque);
        // The part of the background under the card (a card scrolled past the background's edge has none there).
        const QRectF source =
            QRectF(QPointF(at) * behind.devicePixelRatio(), QSizeF(size()) * behind.devicePixelRatio())
                .intersected(QRectF(behind.rect()));
        if (!source.isEmpty())
            op.drawPixmap(source.topLeft() / behind.devicePixelRatio() - QPointF(at), behind, source);
        op.drawPixmap(QPointF(0, 0), m_cache);
        op.end();
        m_opaqueKey = opaqueKey;
    }
    ViewPaint::drawCached(p, e->region(), m_opaque);
}

void GlassCard::enterEvent(QEnterEvent*) {
    m_hover = true;
    if (!LookStore::shared().flat()) update();
}

void GlassCard::leaveEvent(QEvent*) {
    m_hover = false;
    if (!LookStore::shared().flat()) update();
}
