#include "ui/CardChrome.h"

#include "ui/Fonts.h"
#include "ui/Localized.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>

namespace Chrome {

QFont font(qreal px, QFont::Weight weight) {
    QFont f = uiFont(10, weight);
    // Sizes are the platform's points, which are logical pixels; Qt lays out
    // text at 96 dpi, and a point size keeps fractions a pixel size would drop.
    f.setPointSizeF(std::max<qreal>(1.0, px) * 72.0 / 96.0);
    return f;
}

QString text(const QString& english) { return L(english); }

void symbol(QPainter& p, const QRectF& rect, const QString& name, const QColor& color) {
    if (name.isEmpty() || rect.isEmpty()) return;
    drawSymbol(p, rect, name, color);
}

}  // namespace Chrome

// ---- ChromeText ---------------------------------------------------------------

namespace {

// Headings are announced as such; everything else as a plain label.
QAccessibleInterface* chromeTextAccessible(const QString& key, QObject* object) {
    if (key != QLatin1String("ChromeText")) return nullptr;
    auto* t = qobject_cast<ChromeText*>(object);
    if (!t) return nullptr;
    return new QAccessibleWidget(t, t->isHeading() ? QAccessible::Heading : QAccessible::StaticText, t->text());
}

void installAccessibleFactory() {
    static const bool done = [] {
        QAccessible::installFactory(chromeTextAccessible);
        return true;
    }();
    (void)done;
}

}  // namespace

ChromeText::ChromeText(const QString& shown, const QFont& f, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent), m_text(shown), m_color(std::move(color)) {
    installAccessibleFactory();
    setFont(f);
    setAccessibleName(shown);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ChromeText::setText(const QString& shown) {
    if (shown == m_text) return;
    m_text = shown;
    setAccessibleName(shown);
    if (m_fit.changed(this)) updateGeometry();
    update();
}

void ChromeText::setElide(bool elide) {
    m_elide = elide;
    setSizePolicy(elide ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

void ChromeText::setHeading(bool heading) { m_heading = heading; }

qreal ChromeText::baseline() const { return QFontMetricsF(font()).ascent(); }

QSize ChromeText::sizeHint() const {
    const QFontMetricsF fm(font());
    return m_fit.note(QSize(int(std::ceil(fm.horizontalAdvance(m_text))) + 1, int(std::ceil(fm.height()))));
}

QSize ChromeText::minimumSizeHint() const {
    if (!m_elide) return sizeHint();
    return QSize(0, sizeHint().height());
}

void ChromeText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(m_color ? m_color() : Theme::text());
    const QFontMetricsF fm(font());
    const QString shown = m_elide ? fm.elidedText(m_text, Qt::ElideRight, width()) : m_text;
    p.drawText(QPointF(0, fm.ascent()), shown);
}

void Chrome::paintSwitch(QPainter& p, const QRectF& track, const Chrome::SwitchLook& look, qreal knobInset) {
    p.save();
    const qreal radius = track.height() / 2;
    QColor fill = look.on ? Theme::accent() : Theme::surface2();
    if (look.hover) fill = Theme::isDark() ? fill.lighter(112) : fill.darker(104);
    if (look.down) fill = fill.darker(110);
    if (!look.enabled) fill = Theme::withOpacity(fill, 0.5);
    // Off, the track's fill is close to any card's: its edge is what shows the
    // control, so it is drawn in the secondary text colour, which stands out
    // from every card and window background by at least 3:1.
    QColor edge = Theme::muted();
    if (!look.enabled) edge = Theme::withOpacity(edge, 0.5);
    p.setPen(look.on ? Qt::NoPen : QPen(edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(look.on ? track : track.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    const qreal knob = track.height() - 2 * knobInset;
    const QPointF kc(look.on ? track.right() - knobInset - knob / 2 : track.left() + knobInset + knob / 2,
                     track.center().y());
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::withOpacity(Qt::black, 0.2));
    p.drawEllipse(kc + QPointF(0, 0.6), knob / 2 + 0.4, knob / 2 + 0.4);
    p.setBrush(Qt::white);
    p.drawEllipse(kc, knob / 2, knob / 2);

    if (look.focus) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Theme::withOpacity(Theme::accent(), 0.55), 1.5));
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
    p.restore();
}
