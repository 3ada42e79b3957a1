#include "ui/PageHeader.h"

#include "platform/Defaults.h"
#include "ui/CardChrome.h"
#include "ui/Localized.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace {

QFont titleFont() { return Chrome::font(Chrome::largeTitleSize, QFont::Bold); }
QFont subtitleFont() { return Chrome::font(Chrome::calloutSize); }
QFont liveFont() { return Chrome::font(Chrome::captionSize, QFont::DemiBold); }
// A small control's label.
QFont toggleFont() { return Chrome::font(11); }

constexpr qreal kTitleGap = 2;     // between title and subtitle
constexpr qreal kLiveGap = 4;      // between the dot and "Live"
constexpr qreal kToggleIcon = 13;  // the switch's symbol
constexpr qreal kToggleGap = 5;    // symbol to label, label to track
constexpr qreal kShadowRoom = 8;   // below the badge, for its glow

qreal dotWidth(Look look) { return look == Look::gradient ? PulseDot::haloSize : PulseDot::dotSize; }

}  // namespace

// ---- ModuleToggle -------------------------------------------------------------

QString ModuleToggle::settingKey(Page page) { return pageModuleKey(page); }

bool ModuleToggle::storedValue(const Defaults& settings, Page page) {
    const QJsonValue v = settings.value(settingKey(page));
    return v.isBool() ? v.toBool() : pageDefaultOn(page);
}

ModuleToggle::ModuleToggle(Page page, Defaults& settings, QWidget* parent)
    : HoverButton(parent), m_page(page), m_settings(settings), m_label(Chrome::text(QStringLiteral("Panel"))) {
    setCheckable(true);
    setChecked(storedValue(m_settings, page));
    setText(m_label);
    setAccessibleName(m_label);
    // The English title goes in before translation, so the sentence's template matches.
    help(this, QStringLiteral("Show ") + pageTitle(page) + QStringLiteral(" in the panel"));
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Only the user's turn writes; a change made elsewhere just moves the switch.
    connect(this, &QAbstractButton::clicked, this, [this](bool on) { m_settings.set(settingKey(), QJsonValue(on)); });
    connect(&m_settings, &Defaults::changed, this, [this](const QString& key) {
        if (key == settingKey()) sync();
    });
}

void ModuleToggle::sync() {
    const bool on = storedValue(m_settings, m_page);
    if (on != isChecked()) setChecked(on);
}

QSize ModuleToggle::sizeHint() const {
    const QFontMetricsF fm(toggleFont());
    const qreal w = kToggleIcon + kToggleGap + fm.horizontalAdvance(m_label) + kToggleGap + trackSize.width() + 2;
    const qreal h = std::max({fm.height(), trackSize.height(), kToggleIcon}) + 2;
    return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

qreal ModuleToggle::baseline() const {
    const QFontMetricsF fm(toggleFont());
    return (height() - fm.height()) / 2 + fm.ascent();
}

void ModuleToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal cy = r.center().y();
    const QColor textColor = isEnabled() ? Theme::text() : Theme::muted();

    Chrome::symbol(p, QRectF(r.left(), cy - kToggleIcon / 2, kToggleIcon, kToggleIcon),
                   QStringLiteral("menubar.rectangle"), textColor);
    const QFont f = toggleFont();
    const QFontMetricsF fm(f);
    p.setFont(f);
    p.setPen(textColor);
    p.drawText(QPointF(r.left() + kToggleIcon + kToggleGap, (height() - fm.height()) / 2 + fm.ascent()), m_label);

    const QRectF track(r.right() - trackSize.width(), cy - trackSize.height() / 2, trackSize.width(),
                       trackSize.height());
    Chrome::paintSwitch(p, track, {isChecked(), hover(), isDown(), isEnabled(), hasFocus()}, 1.5);
}

// ---- PageHeader ---------------------------------------------------------------

PageHeader::PageHeader(Page page, Defaults& settings, const QString& subtitle, QWidget* parent)
    : QWidget(parent),
      m_page(page),
      m_title(Chrome::text(pageTitle(page))),
      m_subtitle(Chrome::text(subtitle)),
      m_live(Chrome::text(QStringLiteral("Live"))) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(m_title);
    if (pageHasModule(page)) m_toggle = new ModuleToggle(page, settings, this);
    connect(&LookStore::shared(), &LookStore::lookChanged, this, [this] {
        updateGeometry();
        place();
        update();
    });
}

void PageHeader::setSubtitle(const QString& subtitle) { setShownSubtitle(Chrome::text(subtitle)); }

void PageHeader::setShownSubtitle(const QString& shown) {
    if (shown == m_subtitle) return;
    m_subtitle = shown;
    if (m_fit.changed(this)) updateGeometry();
    update();
}

PageHeader::Layout PageHeader::layoutFor(qreal width, Look look) const {
    const QFontMetricsF tf(titleFont()), sf(subtitleFont()), lf(liveFont());
    const bool gradient = look == Look::gradient;
    Layout l;

    const qreal textH = tf.height() + kTitleGap + sf.height();
    const QSizeF toggle = m_toggle ? QSizeF(m_toggle->sizeHint()) : QSizeF();
    const qreal liveW = dotWidth(look) + kLiveGap + lf.horizontalAdvance(m_live);
    const qreal rowH = std::max({textH, gradient ? badgeSize : 0.0, toggle.height(), lf.height()});
    l.height = std::ceil(rowH + (gradient ? kShadowRoom : 0));

    qreal x = 0;
    if (gradient) {
        l.badge = QRectF(0, (rowH - badgeSize) / 2, badgeSize, badgeSize);
        x = badgeSize + spacing;
    }

    // Right to left: "Live", then the switch.
    const qreal liveX = width - liveW;
    const qreal toggleX = std::round(liveX - spacing - toggle.width());
    const qreal rightStart = m_toggle ? toggleX : liveX;
    l.subtitleWidth = std::max(0.0, rightStart - spacing - x);

    const qreal textTop = gradient ? (rowH - textH) / 2 : 0;
    l.titleBase = QPointF(x, textTop + tf.ascent());
    l.subtitleBase = QPointF(x, textTop + tf.height() + kTitleGap + sf.ascent());

    if (gradient) {
        // Everything on the row's vertical centre.
        const qreal cy = rowH / 2;
        if (m_toggle) l.toggle = QRectF(QPointF(toggleX, std::round(cy - toggle.height() / 2)), toggle);
        l.dot = QPointF(liveX + dotWidth(look) / 2, cy);
        l.liveBase = QPointF(liveX + dotWidth(look) + kLiveGap, cy - lf.height() / 2 + lf.ascent());
    } else {
        // Everything on the title's first baseline.
        const qreal base = l.titleBase.y();
        if (m_toggle) {
            const QFontMetricsF mf(toggleFont());
            const qreal toggleBaseline = (toggle.height() - mf.height()) / 2 + mf.ascent();
            l.toggle = QRectF(QPointF(toggleX, std::round(base - toggleBaseline)), toggle);
        }
        l.liveBase = QPointF(liveX + dotWidth(look) + kLiveGap, base);
        l.dot = QPointF(liveX + dotWidth(look) / 2, base - lf.ascent() + lf.height() / 2);
    }
    return l;
}

QSize PageHeader::sizeHint() const {
    const Look look = LookStore::shared().look();
    const QFontMetricsF tf(titleFont()), sf(subtitleFont()), lf(liveFont());
    qreal w = (look == Look::gradient ? badgeSize + spacing : 0) +
              std::max(tf.horizontalAdvance(m_title), sf.horizontalAdvance(m_subtitle)) + spacing + dotWidth(look) +
              kLiveGap + lf.horizontalAdvance(m_live);
    if (m_toggle) w += m_toggle->sizeHint().width() + spacing;
    return m_fit.note(QSize(int(std::ceil(w)), int(layoutFor(w, look).height)));
}

QSize PageHeader::minimumSizeHint() const {
    // The subtitle gives way first; the title and the controls stay whole.
    const Look look = LookStore::shared().look();
    const QFontMetricsF tf(titleFont()), lf(liveFont());
    qreal w = (look == Look::gradient ? badgeSize + spacing : 0) + tf.horizontalAdvance(m_title) + spacing +
              dotWidth(look) + kLiveGap + lf.horizontalAdvance(m_live);
    if (m_toggle) w += m_toggle->sizeHint().width() + spacing;
    return QSize(int(std::ceil(w)), int(layoutFor(w, look).height));
}

void PageHeader::place() {
    if (!m_toggle) return;
    const Layout l = layoutFor(width(), LookStore::shared().look());
    m_toggle->setGeometry(l.toggle.toAlignedRect());
}

void PageHeader::resizeEvent(QResizeEvent*) { place(); }

void PageHeader::paintEvent(QPaintEvent*) {
    const Look look = LookStore::shared().look();
    const Layout l = layoutFor(width(), look);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    if (!l.badge.isEmpty()) IconBadge::paint(p, l.badge.topLeft(), m_page, badgeSize, look);

    p.setFont(titleFont());
    p.setPen(Theme::text());
    p.drawText(l.titleBase, m_title);

    const QFont sf = subtitleFont();
    p.setFont(sf);
    p.setPen(Theme::muted());
    p.drawText(l.subtitleBase, QFontMetricsF(sf).elidedText(m_subtitle, Qt::ElideRight, l.subtitleWidth));

    const QColor ok = Theme::ok();
    PulseDot::paint(p, l.dot, ok, look);
    p.setFont(liveFont());
    p.setPen(ok);
    p.drawText(l.liveBase, m_live);
}
