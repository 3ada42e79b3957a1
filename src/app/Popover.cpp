#include "app/Popover.h"

#include "ui/Theme.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int gap = 6;      // between the tray icon and the popover
constexpr int margin = 4;   // kept free at the screen's edges
}  // namespace

Popover::Popover(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("popover"));
    setWindowTitle(QStringLiteral("Vorla popover"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(1, 1, 1, 1);
    m_layout->setSpacing(0);
    // The window always takes its content's own size.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
}

void Popover::setContent(QWidget* content) {
    if (m_content == content) return;
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        content->setParent(this);
        m_layout->addWidget(content);
        content->show();
    }
}

void Popover::showAt(const QRect& anchor) {
    m_anchor = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
    m_layout->activate();
    adjustSize();
    place();
    if (!isVisible()) show();
    raise();
    activateWindow();
}

void Popover::performClose() {
    if (isVisible()) close();
}

namespace {
// A position along one axis for a length `len` in the room [lo, hi): kept a
// margin in from both ends when that fits, else flush, else at the start.
int keepInside(int v, int lo, int hi, int len) {
    if (hi - lo - 2 * margin >= len) return std::clamp(v, lo + margin, hi - margin - len);
    if (hi - lo >= len) return std::clamp(v, lo, hi - len);
    return lo;
}
}  // namespace

QPoint Popover::placement(const QRect& anchor, const QSize& size, const QRect& screen, const QRect& available) {
    const QRect room = available.isValid() ? available : screen;
    const QPoint c = anchor.center();
    const int w = size.width(), h = size.height();
    int x = c.x() - w / 2;
    int y = c.y() - h / 2;
    if (c.y() < room.top()) {                       // on a panel at the top
        y = std::max(anchor.bottom() + 1, room.top()) + gap;
    } else if (c.y() > room.bottom()) {             // on a panel at the bottom
        y = std::min(anchor.top(), room.bottom() + 1) - gap - h;
    } else if (c.x() < room.left()) {               // on a panel at the left
        x = std::max(anchor.right() + 1, room.left()) + gap;
    } else if (c.x() > room.right()) {              // on a panel at the right
        x = std::min(anchor.left(), room.right() + 1) - gap - w;
    } else {
        // Inside the free area (a panel that reserves no room, or the pointer):
        // below the anchor when it fits, else above it.
        const int below = anchor.bottom() + 1 + gap;
        const int above = anchor.top() - gap - h;
        if (below + h <= room.bottom() + 1) y = below;
        else if (above >= room.top()) y = above;
        else y = room.bottom() + 1 - h;
    }
    return {keepInside(x, room.left(), room.right() + 1, w), keepInside(y, room.top(), room.bottom() + 1, h)};
}

void Popover::place() {
    QScreen* screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    move(placement(m_anchor, size(), screen->geometry(), screen->availableGeometry()));
}

void Popover::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    emit closed();
}

void Popover::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Content that grows or shrinks keeps the popover beside its icon.
    if (isVisible()) place();
}

bool Popover::event(QEvent* e) {
    if (e->type() == QEvent::WindowDeactivate && isVisible()) {
        close();
        return true;
    }
    return QWidget::event(e);
}

void Popover::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

void Popover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::bg());
    p.setPen(QPen(Theme::border(), 1));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
