#include "pages/Sidebar.h"

#include "ui/CardChrome.h"
#include "ui/FocusRing.h"
#include "ui/IconBadge.h"
#include "ui/Localized.h"
#include "ui/Looks.h"
#include "ui/PageColors.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
QFont titleFont() { return Chrome::font(13.5, QFont::Medium); }
QFont capsuleFont() { return Chrome::font(10, QFont::Bold); }
constexpr qreal kIconGap = 10;
constexpr qreal kRowPadding = 8;
}  // namespace

Sidebar::Sidebar(QWidget* parent) : QWidget(parent), m_updateText(L(QStringLiteral("Update"))) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAccessibleName(L(QStringLiteral("Pages")));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    for (Page p : allPages) m_titles << L(pageTitle(p));
}

QList<Page> Sidebar::firstSection() {
    QList<Page> out;
    for (Page p : allPages)
        if (p != Page::settings) out << p;
    return out;
}

QList<Page> Sidebar::secondSection() { return {Page::settings}; }

void Sidebar::setSelected(Page page) {
    if (page == m_selected) return;
    m_selected = page;
    update();
}

void Sidebar::setUpdateShown(bool shown) {
    if (shown == m_update) return;
    m_update = shown;
    update();
}

void Sidebar::setSettingsNotice(const QString& english) {
    const QString shown = english.isEmpty() ? QString() : L(english);
    if (shown == m_notice) return;
    m_notice = shown;
    update();
}

QString Sidebar::capsuleText() const { return !m_notice.isEmpty() ? m_notice : m_update ? m_updateText : QString(); }

QString Sidebar::rowTitle(Page page) const { return m_titles.value(int(page)); }

QRectF Sidebar::rowRect(Page page) const {
    const QList<Page> first = firstSection();
    const qreal w = width() - 2 * sideInset;
    const int i = int(first.indexOf(page));
    if (i >= 0) return QRectF(sideInset, topInset + i * (rowHeight + rowGap), w, rowHeight);
    const qreal top = topInset + first.size() * (rowHeight + rowGap) - rowGap + sectionGap;
    return QRectF(sideInset, top, w, rowHeight);
}

QRectF Sidebar::capsuleRect() const {
    const QString text = capsuleText();
    if (text.isEmpty()) return {};
    const QFontMetricsF fm(capsuleFont());
    const QRectF row = rowRect(Page::settings);
    const qreal w = fm.horizontalAdvance(text) + 12;
    const qreal h = fm.height() + 4;
    return QRectF(row.right() - kRowPadding - w, row.center().y() - h / 2, w, h);
}

QSize Sidebar::sizeHint() const {
    const QRectF last = rowRect(Page::settings);
    return QSize(idealWidth, int(std::ceil(last.bottom() + 12)));
}

QSize Sidebar::minimumSizeHint() const { return QSize(minimumWidth, sizeHint().height()); }

std::optional<Page> Sidebar::pageAt(const QPointF& pos) const {
    for (Page p : allPages)
        if (rowRect(p).contains(pos)) return p;
    return std::nullopt;
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = Theme::isDark();
    p.fillRect(rect(), Theme::withOpacity(Theme::surface2(), dark ? 0.35 : 0.45));
    p.fillRect(QRectF(width() - 1, 0, 1, height()), Theme::withOpacity(Theme::line(), dark ? 0.9 : 1.0));
    for (Page page : allPages) paintRow(p, page);
}

void Sidebar::paintRow(QPainter& p, Page page) const {
    const QRectF row = rowRect(page);
    const Look look = LookStore::shared().look();
    const bool dark = Theme::isDark();
    if (page == m_selected) {
        const QColor fill = look == Look::gradient ? pageTint(page, look) : Theme::accent();
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withOpacity(fill, dark ? 0.26 : 0.16));
        p.drawRoundedRect(row, 8, 8);
    } else if (m_hover == page) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withOpacity(Theme::text(), dark ? 0.06 : 0.05));
        p.drawRoundedRect(row, 8, 8);
    }
    qreal x = row.left() + kRowPadding;
    const qreal cy = row.center().y();
    if (look == Look::gradient) {
        const QPixmap badge = IconBadge::pixmap(page, badgeSize, look, devicePixelRatioF());
        p.drawPixmap(QPointF(x - IconBadge::outset(), cy - badgeSize / 2 - IconBadge::outset()), badge);
        x += badgeSize;
    } else {
        drawSymbol(p, QRectF(x, cy - 8, 22, 16), pageIcon(page), Theme::iconTint());
        x += 22;
    }
    x += kIconGap;
    const QFont f = titleFont();
    const QFontMetricsF fm(f);
    const QRectF capsule = page == Page::settings ? capsuleRect() : QRectF();
    const qreal right = capsule.isEmpty() ? row.right() - kRowPadding : capsule.left() - 6;
    p.setFont(f);
    p.setPen(Theme::text());
    p.drawText(QPointF(x, cy - fm.height() / 2 + fm.ascent()),
               fm.elidedText(rowTitle(page), Qt::ElideRight, std::max<qreal>(0, right - x)));
    if (!capsule.isEmpty()) {
        // The settings' word is a warning: in the warning red, with the ink
        // that reads on it (the dark red of light mode takes white).
        const bool notice = !m_notice.isEmpty();
        p.setPen(Qt::NoPen);
        p.setBrush(notice ? Theme::bad() : Theme::accent());
        p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        p.setFont(capsuleFont());
        p.setPen(notice && dark ? Theme::text(false) : QColor(Qt::white));
        p.drawText(capsule, Qt::AlignCenter, capsuleText());
    }
}

void Sidebar::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    if (const auto page = pageAt(e->position())) {
        setSelected(*page);
        emit pageChosen(*page);
    }
}

void Sidebar::mouseMoveEvent(QMouseEvent* e) {
    const auto page = pageAt(e->position());
    if (page == m_hover) return;
    m_hover = page;
    update();
}

void Sidebar::leaveEvent(QEvent*) {
    m_hover.reset();
    update();
}

void Sidebar::keyPressEvent(QKeyEvent* e) {
    const int i = int(m_selected);
    int next = i;
    if (e->key() == Qt::Key_Up)
        next = std::max(0, i - 1);
    else if (e->key() == Qt::Key_Down)
        next = std::min(int(allPages.size()) - 1, i + 1);
    else if (FocusRing::activates(e)) {
        // The selected row is chosen again, as a click on it would.
        if (!e->isAutoRepeat()) emit pageChosen(m_selected);
        return;
    } else
        return QWidget::keyPressEvent(e);
    if (next == i) return;
    setSelected(allPages[size_t(next)]);
    emit pageChosen(m_selected);
}
