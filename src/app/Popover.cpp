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

QPoint Popover::placement(const QRect& anchor, const QSize& size, const QRect& screen) {
    int x = anchor.center().x() - size.width() / 2;
    x = std::max(screen.left() + margin, std::min(x, screen.right() + 1 - margin - size.width()));
    const int below = anchor.bottom() + 1 + gap;
    const int above = anchor.top() - gap - size.height();
    int y;
    if (below + size.height() <= screen.bottom() + 1) y = below;       // tray at the top: open downwards
    else if (above >= screen.top()) y = above;                         // tray at the bottom: open upwards
    else y = std::max(screen.top(), screen.bottom() + 1 - size.height());
    return {x, y};
}

void Popover::place() {
    QScreen* screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    move(placement(m_anchor, size(), screen->availableGeometry()));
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
