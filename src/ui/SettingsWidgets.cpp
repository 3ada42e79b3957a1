#include "ui/SettingsWidgets.h"

#include "platform/Log.h"
#include "ui/CardChrome.h"
#include "ui/FocusRing.h"
#include "ui/IconBadge.h"
#include "ui/Localized.h"
#include "ui/Looks.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace {
constexpr qreal kRowFont = 13;
constexpr qreal kLeadGap = 8;
constexpr qreal kLeadSide = 20;
}  // namespace

// ---- SwitchButton ---------------------------------------------------------------

SwitchButton::SwitchButton(QWidget* parent) : HoverButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchButton::sizeHint() const { return trackSize + QSize(4, 4); }

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(QPointF((width() - trackSize.width()) / 2.0, (height() - trackSize.height()) / 2.0),
                       QSizeF(trackSize));
    Chrome::paintSwitch(p, track, {isChecked(), hover(), isDown(), isEnabled(), hasFocus()}, 2);
}

// ---- SwitchRow --------------------------------------------------------------------

SwitchRow::SwitchRow(const QString& shown, Lead lead, Page page, QWidget* parent)
    : QWidget(parent), m_title(shown), m_lead(lead), m_page(page) {
    setFont(Chrome::font(kRowFont));
    setAccessibleName(shown);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_switch = new SwitchButton(this);
    m_switch->setAccessibleName(shown);
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) { emit toggled(on); });
}

SwitchRow::SwitchRow(const QString& title, QWidget* parent)
    : SwitchRow(L(title), Lead::none, Page::dashboard, parent) {}

SwitchRow::SwitchRow(Page page, QWidget* parent) : SwitchRow(L(pageTitle(page)), Lead::pageBadge, page, parent) {}

SwitchRow* SwitchRow::overviewRow(QWidget* parent) {
    return new SwitchRow(L(QStringLiteral("Overview")), Lead::overviewTile, Page::dashboard, parent);
}

bool SwitchRow::isOn() const { return m_switch->isChecked(); }

void SwitchRow::setOn(bool on) { m_switch->setChecked(on); }

qreal SwitchRow::leadWidth() const { return m_lead == Lead::none ? 0 : kLeadSide + kLeadGap; }

QSize SwitchRow::sizeHint() const {
    const QFontMetricsF fm(font());
    const QSize sw = m_switch->sizeHint();
    const qreal w = leadWidth() + fm.horizontalAdvance(m_title) + 12 + sw.width();
    const qreal h = std::max({fm.height(), qreal(sw.height()), m_lead == Lead::none ? 0 : kLeadSide + 4});
    return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

QSize SwitchRow::minimumSizeHint() const {
    const QSize hint = sizeHint();
    return QSize(int(leadWidth()) + 40 + m_switch->sizeHint().width(), hint.height());
}

void SwitchRow::resizeEvent(QResizeEvent*) {
    const QSize sw = m_switch->sizeHint();
    m_switch->setGeometry(width() - sw.width(), (height() - sw.height()) / 2, sw.width(), sw.height());
}

void SwitchRow::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()) || !isEnabled()) return;
    m_switch->click();
}

void SwitchRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal cy = height() / 2.0;
    qreal x = 0;
    if (m_lead == Lead::pageBadge) {
        const Look look = LookStore::shared().look();
        const QPixmap badge = IconBadge::pixmap(m_page, kLeadSide, look, devicePixelRatioF());
        p.drawPixmap(QPointF(x - IconBadge::outset(), cy - kLeadSide / 2 - IconBadge::outset()), badge);
        x += kLeadSide + kLeadGap;
    } else if (m_lead == Lead::overviewTile) {
        const QRectF tile(x, cy - kLeadSide / 2, kLeadSide, kLeadSide);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::surface2());
        p.drawRoundedRect(tile, 6, 6);
        drawSymbol(p, tile.adjusted(5, 5, -5, -5), QStringLiteral("square.grid.2x2.fill"), Theme::iconTint());
        x += kLeadSide + kLeadGap;
    }
    const QFontMetricsF fm(font());
    const qreal room = width() - x - m_switch->width() - 8;
    p.setFont(font());
    p.setPen(isEnabled() ? Theme::text() : Theme::muted());
    p.drawText(QPointF(x, cy - fm.height() / 2 + fm.ascent()), fm.elidedText(m_title, Qt::ElideRight, room));
}

// ---- CaptionText ------------------------------------------------------------------

CaptionText::CaptionText(const QString& shown, QWidget* parent, qreal px) : QWidget(parent), m_text(shown) {
    setFont(Chrome::font(px));
    setAccessibleName(shown);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

CaptionText::CaptionText(const QString& shown, const QFont& font, std::function<QColor()> color, QWidget* parent,
                         int naturalWidth)
    : QWidget(parent), m_text(shown), m_color(std::move(color)), m_naturalWidth(naturalWidth) {
    setFont(font);
    setAccessibleName(shown);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CaptionText::setText(const QString& shown) {
    if (shown == m_text) return;
    m_text = shown;
    m_cachedWidth = -1;
    setAccessibleName(shown);
    updateGeometry();
    update();
}

// Layouts ask for the same width many times over while they settle.
int CaptionText::heightForWidth(int width) const {
    if (m_text.isEmpty()) return 0;
    if (width == m_cachedWidth) return m_cachedHeight;
    const QFontMetrics fm(font());
    m_cachedWidth = width;
    m_cachedHeight = fm.boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::TextWordWrap, m_text).height();
    return m_cachedHeight;
}

QSize CaptionText::sizeHint() const {
    const QFontMetrics fm(font());
    const int natural = fm.horizontalAdvance(m_text) + 1;
    const int w = std::min(natural, m_naturalWidth);
    return QSize(w, heightForWidth(w));
}

QSize CaptionText::minimumSizeHint() const { return QSize(60, m_text.isEmpty() ? 0 : QFontMetrics(font()).height()); }

void CaptionText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(m_color ? m_color() : Theme::muted());
    p.drawText(rect(), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_text);
}

// ---- links ------------------------------------------------------------------------

bool isOpenableLink(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool openLink(const QUrl& url) {
    if (!isOpenableLink(url)) {
        qCWarning(lcUi) << "refused to open" << url.scheme() << "link";
        return false;
    }
    return QDesktopServices::openUrl(url);
}

LinkRow::LinkRow(const QString& symbol, const QString& title, const QUrl& destination, const QString& text,
                 QWidget* parent)
    : QWidget(parent),
      m_symbol(symbol),
      m_title(L(title)),
      m_text(text),
      m_url(destination),
      m_opener([](const QUrl& url) { openLink(url); }) {
    setFont(Chrome::font(Chrome::calloutSize));
    setMouseTracking(true);
    setAccessibleName(m_title);
    setAccessibleDescription(m_text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

void LinkRow::keyPressEvent(QKeyEvent* e) {
    if (!FocusRing::activates(e)) return QWidget::keyPressEvent(e);
    if (!e->isAutoRepeat()) activate();
    e->accept();
}

void LinkRow::activate() {
    if (m_opener) m_opener(m_url);
}

QSize LinkRow::sizeHint() const {
    const QFontMetricsF fm(font());
    return QSize(int(std::ceil(16 + 8 + fm.horizontalAdvance(m_title) + 16 + fm.horizontalAdvance(m_text))),
                 int(std::ceil(fm.height() + 4)));
}

QSize LinkRow::minimumSizeHint() const { return QSize(120, sizeHint().height()); }

QRectF LinkRow::linkRect() const {
    const QFontMetricsF fm(font());
    const qreal titleEnd = 16 + 8 + fm.horizontalAdvance(m_title) + 16;
    const qreal w = std::min(fm.horizontalAdvance(m_text) + 1, std::max<qreal>(0, width() - titleEnd));
    return QRectF(width() - w, 0, w, height());
}

void LinkRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF fm(font());
    const qreal base = (height() - fm.height()) / 2 + fm.ascent();
    const qreal side = Chrome::captionSize + 2;
    Chrome::symbol(p, QRectF((16 - side) / 2, (height() - side) / 2, side, side), m_symbol, Theme::muted());
    p.setFont(font());
    p.setPen(Theme::muted());
    p.drawText(QPointF(16 + 8, base), m_title);
    const QRectF link = linkRect();
    QFont f = font();
    f.setUnderline(m_hover);
    p.setFont(f);
    p.setPen(Theme::accent());
    p.drawText(QPointF(link.left(), base), fm.elidedText(m_text, Qt::ElideRight, link.width()));
}

void LinkRow::mouseMoveEvent(QMouseEvent* e) {
    const bool over = linkRect().contains(e->position());
    if (over == m_hover) return;
    m_hover = over;
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void LinkRow::leaveEvent(QEvent*) {
    m_hover = false;
    unsetCursor();
    update();
}

void LinkRow::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && linkRect().contains(e->position())) activate();
}
