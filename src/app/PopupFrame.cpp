#include "app/PopupFrame.h"
#include "app/Services.h"

#include "app/AppDelegate.h"
#include "app/PopupBodies.h"
#include "app/Popover.h"
#include "metrics/Format.h"
#include "metrics/Store.h"
#include "power/PowerManager.h"
#include "ui/Aurora.h"
#include "ui/CardChrome.h"
#include "ui/IconBadge.h"
#include "ui/Localized.h"
#include "ui/PageColors.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

QString popupHeadline(Page page, const Store& s, const PowerManager& pm) {
    switch (page) {
    case Page::cpu: return pctText(s.cpu().total);
    case Page::gpu: return s.gpu().found ? pctText(s.gpu().util) : QStringLiteral("n/a");
    case Page::ram: return pctText(s.mem().used / std::max(s.mem().total, 1.0));
    case Page::disk: return fmtBytes(s.diskTotal() - s.diskUsed()) + QStringLiteral(" free");
    case Page::sensors: {
        const std::optional<double> t = s.cpuTemp();
        return t ? fmtTemp(*t) : QString();
    }
    case Page::network: return QStringLiteral("↓ ") + fmtRate(s.rxRate());
    case Page::battery: return s.battery() ? QString::number(s.battery()->percent) + QLatin1Char('%') : QString();
    case Page::power:
        if (!pm.active()) return QStringLiteral("Off");
        if (pm.notKeptAwake()) return QStringLiteral("Not kept awake");
        return pm.remaining() ? fmtShort(*pm.remaining()) : QStringLiteral("∞");
    case Page::bluetooth: {
        const auto connected =
            std::count_if(s.bt().cbegin(), s.bt().cend(), [](const BTDevice& d) { return d.connected; });
        return QString::number(connected) + QStringLiteral(" connected");
    }
    default: return QString();
    }
}

// ---- PopupButton

namespace {
constexpr double buttonHeight = 22;  // the small control size
constexpr double buttonPad = 8;
constexpr double buttonSymbol = 13;
QFont buttonFont() { return ViewPaint::font(11.5, QFont::Medium); }
}  // namespace

PopupButton::PopupButton(const QString& text, const QString& symbol, Style style, const QColor& tint, QWidget* parent)
    : HoverButton(parent), m_symbol(symbol), m_style(style), m_tint(tint) {
    setText(ViewPaint::tr(text));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

QSize PopupButton::sizeHint() const {
    double w = 2 * buttonPad;
    if (!m_symbol.isEmpty()) w += buttonSymbol;
    if (!text().isEmpty()) w += QFontMetricsF(buttonFont()).horizontalAdvance(text()) + (m_symbol.isEmpty() ? 0 : 5);
    if (text().isEmpty()) w = std::max(w, buttonHeight + 6);
    return {int(std::ceil(w)), int(buttonHeight)};
}

QColor PopupButton::prominentFill(const QColor& tint, bool down, bool hover) {
    return Theme::filledState(Theme::filled(tint.isValid() ? tint : Theme::accent()), down, hover);
}

QColor PopupButton::inkOn(const QColor& fill) { return Theme::filled(fill).ink; }

void PopupButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fg;
    if (m_style == Style::prominent) {
        const QColor fill = prominentFill(m_tint, isDown(), hover());
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, 6, 6);
        fg = inkOn(fill);
    } else {
        QColor fill = Theme::surface2();
        if (isDown())
            fill = fill.darker(110);
        else if (hover())
            fill = Theme::isDark() ? fill.lighter(125) : fill.darker(104);
        p.setPen(QPen(Theme::withOpacity(Theme::border(), 0.45), 0.8));
        p.setBrush(fill);
        p.drawRoundedRect(r, 6, 6);
        fg = ViewPaint::primary();
    }
    double x = buttonPad;
    if (text().isEmpty()) x = (width() - buttonSymbol) / 2.0;
    if (!m_symbol.isEmpty()) {
        ViewPaint::symbol(p, QRectF(x, (height() - buttonSymbol) / 2.0, buttonSymbol, buttonSymbol), m_symbol, fg);
        x += buttonSymbol + 5;
    }
    if (!text().isEmpty()) {
        p.setFont(buttonFont());
        p.setPen(fg);
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    if (hasFocus()) {
        p.setPen(QPen(Theme::withOpacity(Theme::accent(), 0.8), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 5, 5);
    }
}

// ---- IconText

IconText::IconText(const QString& symbol, const QString& text, const QFont& font, std::function<QColor()> color,
                   QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_text(ViewPaint::tr(text)), m_font(font), m_color(std::move(color)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize IconText::sizeHint() const {
    const QFontMetricsF fm(m_font);
    const double icon = fm.height();
    return {int(std::ceil(icon + 4 + fm.horizontalAdvance(m_text))), int(std::ceil(fm.height()))};
}

void IconText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF fm(m_font);
    const double icon = fm.height();
    const QColor c = m_color ? m_color() : ViewPaint::primary();
    ViewPaint::symbol(p, QRectF(0, (height() - icon) / 2.0, icon, icon), m_symbol, c);
    p.setFont(m_font);
    p.setPen(c);
    p.drawText(QRectF(icon + 4, 0, width() - icon - 4, height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

// ---- PopupDivider

PopupDivider::PopupDivider(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(1);
}

void PopupDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::withOpacity(ViewPaint::secondary(), 0.3));
}

// ---- PopupHeader

PopupHeader::PopupHeader(Page page, const QString& value, QWidget* parent) : QWidget(parent), m_page(page) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The badge is painted by the popup behind this row (its glow may spread
    // into the popup's margin); the row keeps its square free.
    row->addSpacing(int(badgeSize) + 10);  // a spacer gets no layout spacing of its own
    setMinimumHeight(int(badgeSize));
    auto* title = new ChromeText(
        ViewPaint::tr(pageTitle(page)), ViewPaint::font(17, QFont::Bold), [] { return ViewPaint::primary(); }, this);
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_value = new ChromeText(
        LState(value), ViewPaint::monoDigits(ViewPaint::font(17, QFont::DemiBold)),
        [page] { return Theme::tintedText(pageTint(page)); }, this);
    row->addWidget(m_value, 0, Qt::AlignVCenter);
}

QRectF PopupHeader::badgeRect() const { return QRectF(0, (height() - badgeSize) / 2.0, badgeSize, badgeSize); }

QString PopupHeader::value() const { return m_value->text(); }

void PopupHeader::setValue(const QString& value) {
    const QString shown = LState(value);
    if (shown == m_value->text()) return;
    m_value->setText(shown);
}

// ---- MenuPopup

MenuPopup::MenuPopup(Page page, Store& s, OpenAction onOpen, QWidget* parent)
    : QWidget(parent), m_page(page), m_store(s) {
    setObjectName(QStringLiteral("MenuPopup"));
    setFixedWidth(popupWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    m_header = new PopupHeader(page, popupHeadline(page, s, Services::powerManager()), this);
    column->addWidget(m_header);

    m_body = PopupBody::make(page, this);
    column->addWidget(m_body);

    // The popover keeps the footer in sight when the body must scroll.
    auto* footerRow = new QWidget(this);
    footerRow->setObjectName(QLatin1String(Popover::footerName));
    auto* footer = new QHBoxLayout(footerRow);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(8);
    m_open = new PopupButton(QStringLiteral("Open Vorla"), QStringLiteral("arrow.up.forward.app"),
                             PopupButton::Style::prominent, pageTint(page), this);
    m_quit = new PopupButton(QString(), QStringLiteral("power"), PopupButton::Style::bordered, QColor(), this);
    help(m_quit, QStringLiteral("Quit Vorla"));
    footer->addWidget(m_open);
    footer->addStretch(1);
    footer->addWidget(m_quit);
    column->addWidget(footerRow);

    connect(m_open, &QAbstractButton::clicked, this, [page, onOpen] {
        if (onOpen) onOpen(page);
    });
    connect(m_quit, &QAbstractButton::clicked, this, [] { AppDelegate::shared().requestQuit(); });
    connect(&s, &Store::changed, this, &MenuPopup::reload);
    reload();
}

void MenuPopup::reload() {
    m_header->setValue(popupHeadline(m_page, m_store, Services::powerManager()));
    m_body->refresh(m_store);
    m_body->setVisible(!m_body->isEmptyBody());
}

void MenuPopup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Look look = LookStore::shared().look();
    Aurora::paint(p, QRectF(rect()), pageTint(m_page), Theme::isDark(), look);
    const QRectF badge = m_header->badgeRect().translated(m_header->pos());
    IconBadge::paint(p, badge.topLeft(), m_page, PopupHeader::badgeSize, look);
}
