#include "app/Popover.h"

#include "platform/Desktop.h"
#include "platform/Log.h"
#include "platform/WindowSystem.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QProcessEnvironment>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int gap = 6;     // between the tray icon and the popover
constexpr int margin = 4;  // kept free at the screen's edges
constexpr int border = 1;  // the hairline drawn around the content
}  // namespace

namespace {
Popover::Kind sessionKind() {
    return WindowSystem::popupNeedsManagedWindow(QProcessEnvironment::systemEnvironment(),
                                                 QGuiApplication::platformName())
               ? Popover::Kind::managed
               : Popover::Kind::popup;
}
}  // namespace

Popover::Popover(QWidget* parent) : Popover(sessionKind(), parent) {}

Popover::Popover(Kind kind, QWidget* parent)
    : QWidget(parent, kind == Kind::managed ? Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                            : Qt::Popup | Qt::FramelessWindowHint),
      m_managed(windowType() == Qt::Tool) {
    setObjectName(QStringLiteral("popover"));
    setWindowTitle(QStringLiteral("Vorla popover"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(border, border, border, border);
    m_layout->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab goes from control to control; the body scrolls to the one it reaches.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    // A content whose size hint changes tells the viewport it sits in.
    m_scroll->viewport()->installEventFilter(this);
    m_layout->addWidget(m_scroll);
}

void Popover::setContent(QWidget* content) {
    if (m_content == content) return;
    if (m_content) {
        m_content->removeEventFilter(this);
        m_scroll->takeWidget();
        m_content->hide();
        m_content->deleteLater();
    }
    if (m_footer) {
        m_footer->hide();
        m_footer->deleteLater();
    }
    m_content = content;
    m_footer = nullptr;
    if (content) {
        // The footer leaves the content's column for a row of its own under
        // the scrolling part, with the column's side and bottom margins.
        if (auto* footer = content->findChild<QWidget*>(QLatin1String(footerName), Qt::FindDirectChildrenOnly)) {
            QMargins margins;
            if (QLayout* column = content->layout()) {
                column->removeWidget(footer);
                margins = column->contentsMargins();
            }
            footer->setParent(this);
            footer->setContentsMargins(margins.left(), 0, margins.right(), margins.bottom());
            footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            m_layout->addWidget(footer);
            footer->show();
            // Its buttons act for the content: they go with it.
            connect(content, &QObject::destroyed, footer, &QObject::deleteLater);
            m_footer = footer;
        }
        m_scroll->setWidget(content);
        content->setAutoFillBackground(false);  // setWidget turns it on; the content paints its own
        content->installEventFilter(this);
        content->show();
    }
}

void Popover::showAt(const QRect& anchor) {
    m_atPointer = anchor.isEmpty();
    m_anchor = m_atPointer ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
    if (m_content && m_content->layout()) m_content->layout()->activate();
    place();
    if (!isVisible()) {
        // A managed popover (frameless, above the others, at the place it
        // asks for) stays out of the task bar; the window manager forgets
        // that state each time it is hidden.
        if (m_managed) Desktop::shared().setSkipTaskbar(this, true);
        ++m_showing;
        qCDebug(lcApp) << "popover: showing" << m_showing;
        show();
    }
    raise();
    activateWindow();
    // Escape closes it wherever the keyboard is: under XWayland the compositor
    // may keep the keys with the main window instead of the popover.
    qApp->removeEventFilter(this);
    qApp->installEventFilter(this);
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

namespace {
// A host's click this close to a screen edge where no room is reserved lies on
// a panel that reserves none (a bar under sway, or any panel seen through
// XWayland, which tells X clients of no reserved room); panels are at least
// about this deep.
constexpr int edgeBand = 32;

// Panels centre their icons across their depth, so such a panel reaches at
// least as far past the click as the click lies from the edge, and the click
// may have been anywhere on the icon: the anchor becomes the strip the panel
// is taken to cover, and the popover keeps clear of it as of a panel that
// reserves its room.
QRect panelStrip(const QRect& anchor, const QRect& screen, const QRect& room) {
    if (anchor.size() != QSize(1, 1)) return anchor;
    const int y = anchor.y();
    const int fromTop = y - screen.top(), fromBottom = screen.bottom() - y;
    if (room.top() <= screen.top() && fromTop >= 0 && fromTop < edgeBand)
        return {anchor.x(), screen.top(), 1, std::max(2 * fromTop + 1, edgeBand)};
    if (room.bottom() >= screen.bottom() && fromBottom >= 0 && fromBottom < edgeBand) {
        const int depth = std::max(2 * fromBottom + 1, edgeBand);
        return {anchor.x(), screen.bottom() + 1 - depth, 1, depth};
    }
    return anchor;
}
}  // namespace

QRect Popover::placement(const QRect& given, const QSize& size, const QRect& screen, const QRect& available) {
    const QRect room = available.isValid() ? available : screen;
    const QRect anchor = panelStrip(given, screen, room);
    const QPoint c = anchor.center();
    const int top = room.top(), bottom = room.bottom() + 1;  // the room's rows are [top, bottom)
    const int w = size.width();
    int h = size.height();
    int x = c.x() - w / 2;
    int y = c.y() - h / 2;
    if (c.y() < room.top()) {  // on a panel at the top
        y = std::max(anchor.bottom() + 1, top) + gap;
        h = std::min(h, bottom - margin - y);
    } else if (c.y() > room.bottom()) {  // on a panel at the bottom
        const int edge = std::min(anchor.top(), bottom) - gap;
        h = std::min(h, edge - top - margin);
        y = edge - h;
    } else if (c.x() < room.left() || c.x() > room.right()) {  // on a panel at the left or right
        x = c.x() < room.left() ? std::max(anchor.right() + 1, room.left()) + gap
                                : std::min(anchor.left(), room.right() + 1) - gap - w;
        h = std::min(h, bottom - top - 2 * margin);
        y = c.y() - h / 2;
    } else {
        // Inside the free area (a panel that reserves no room, or the pointer):
        // below the anchor when it fits, else above it, else on the side with
        // more room, as tall as that room.
        const int below = anchor.bottom() + 1 + gap;
        const int above = anchor.top() - gap;  // the popover's bottom edge when above
        if (below + h <= bottom) {
            y = below;
        } else if (above - h >= top) {
            y = above - h;
        } else if (bottom - margin - below >= above - top - margin) {
            h = bottom - margin - below;
            y = below;
        } else {
            h = above - top - margin;
            y = above - h;
        }
    }
    h = std::max(h, 1);
    return {keepInside(x, room.left(), room.right() + 1, w), keepInside(y, top, bottom, h), w, h};
}

QRect Popover::placementAtPointer(const QPoint& pointer, const QSize& size, const QRect& screen,
                                  const QRect& available) {
    QRect room = available.isValid() ? available : screen;
    if (room.top() <= screen.top()) room.setTop(screen.top() + unreservedPanelDepth);
    if (room.bottom() >= screen.bottom()) room.setBottom(screen.bottom() - unreservedPanelDepth);
    return placement(QRect(pointer, QSize(1, 1)), size, screen, room);
}

QSize Popover::preferredSize(const QWidget* content) {
    if (!content) return {};
    QSize s = content->sizeHint().expandedTo(content->minimumSize()).boundedTo(content->maximumSize());
    if (content->hasHeightForWidth()) s.setHeight(content->heightForWidth(s.width()));
    return s.expandedTo(content->minimumSize()).boundedTo(content->maximumSize());
}

void Popover::place() {
    QScreen* screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QSize want = preferredSize(m_content) + QSize(2 * border, 2 * border);
    if (m_footer) want.rheight() += m_footer->sizeHint().height();
    auto place = [&](const QSize& size) {
        return m_atPointer
                   ? placementAtPointer(m_anchor.topLeft(), size, screen->geometry(), screen->availableGeometry())
                   : placement(m_anchor, size, screen->geometry(), screen->availableGeometry());
    };
    QRect r = place(want);
    if (r.height() < want.height()) {
        // The content scrolls: its scroll bar comes beside it, not over it.
        const int bar = m_scroll->verticalScrollBar()->sizeHint().width();
        r = place(want + QSize(bar, 0));
    }
    setFixedSize(r.size());
    move(r.topLeft());
}

void Popover::hideEvent(QHideEvent* e) {
    qCDebug(lcApp) << "popover: hidden, showing" << m_showing;
    m_hasFocus = false;
    qApp->removeEventFilter(this);
    QWidget::hideEvent(e);
    emit closed();
}

bool Popover::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress && isVisible() && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        qCDebug(lcApp) << "popover: Escape";
        close();
        return true;
    }
    // Content that grows or shrinks takes the size it asks for, or the room
    // there is, and the popover stays beside its icon. Several changes of one
    // turn are measured once.
    const bool ours = watched == m_content || watched == m_scroll->viewport();
    if (ours && e->type() == QEvent::LayoutRequest && isVisible() && !m_placeQueued) {
        m_placeQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_placeQueued = false;
            if (isVisible()) place();
        });
    }
    return QWidget::eventFilter(watched, e);
}

bool Popover::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    // A managed popover closes the moment the X server moves the focus away
    // (a click on the desktop). Qt tells a window that it lost the focus only
    // 100 ms later (it waits for another of its windows to take it), and on a
    // busy machine later still: a click on the tray icon meanwhile would find
    // the popover still open and close it rather than open it. Only a focus
    // this showing received counts: the loss of an earlier showing's may
    // arrive after a quick close and open.
    if (m_managed && isVisible()) {
        if (const std::optional<bool> focused = WindowSystem::focusChange(eventType, message)) {
            qCDebug(lcApp) << "popover: X focus" << (*focused ? "in" : "out") << "showing" << m_showing << "had focus"
                           << m_hasFocus;
            if (*focused) {
                m_hasFocus = true;
            } else if (m_hasFocus) {
                // Closed once Qt is done with the event: the close reaches
                // the controller, which replaces the content.
                // Only this showing: a tray click may open a new one first.
                m_hasFocus = false;
                const quint64 showing = m_showing;
                QMetaObject::invokeMethod(
                    this,
                    [this, showing] {
                        qCDebug(lcApp) << "popover: close at the lost focus of showing" << showing << "now"
                                       << m_showing;
                        if (showing == m_showing) performClose();
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    return QWidget::nativeEvent(eventType, message, result);
}

bool Popover::event(QEvent* e) {
    // A managed popover goes by the X server's focus alone (nativeEvent). Qt
    // tells of a lost focus 100 ms after the X server did, or after the
    // popover was hidden, unless a focus comes back meanwhile; a popover
    // closed and opened again in that time may get the earlier showing's
    // deactivation after its own focus: it would close the new showing that
    // has the focus.
    if (e->type() == QEvent::WindowDeactivate && isVisible()) {
        if (m_managed) {
            qCDebug(lcApp) << "popover: Qt's deactivation left to the X server's focus, showing" << m_showing
                           << "focused" << m_hasFocus;
        } else {
            close();
            return true;
        }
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
