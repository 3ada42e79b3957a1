#include "ui/FocusRing.h"

#include "ui/Theme.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

constexpr qreal kWidth = 2;

// Drawn over the focused control, inside its edges so no parent clips it;
// it takes no input and no focus.
class RingWidget : public QWidget {
public:
    explicit RingWidget(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(kWidth / 2, kWidth / 2, -kWidth / 2, -kWidth / 2);
        const qreal radius = std::min<qreal>(8, r.height() / 2);
        p.setPen(QPen(Theme::accent(), kWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, radius, radius);
    }
};

// Text fields show their caret; a scroll area's focus is its content's.
bool wantsRing(const QWidget* w) {
    if (!w || w->isWindow()) return false;
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
        qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w))
        return false;
    if (qobject_cast<const QAbstractScrollArea*>(w)) return false;
    return true;
}

}  // namespace

FocusRing& FocusRing::shared() {
    static FocusRing* ring = new FocusRing();  // lives as long as the application's widgets
    return *ring;
}

FocusRing::FocusRing() {
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &FocusRing::onFocusChanged);
}

QWidget* FocusRing::shownOn() const { return m_ring && m_ring->isVisible() ? m_target.data() : nullptr; }
QWidget* FocusRing::ring() const { return m_ring && m_ring->isVisible() ? m_ring.data() : nullptr; }

bool FocusRing::activates(const QKeyEvent* e) {
    return e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

bool FocusRing::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
    case QEvent::KeyPress:
        if (!m_keyboard) {
            m_keyboard = true;
            showOn(QApplication::focusWidget());
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (m_keyboard) {
            m_keyboard = false;
            hide();
        }
        break;
    case QEvent::Resize:
        // The control changed size: the ring keeps to its edges.
        if (m_ring && watched == m_target.data()) m_ring->setGeometry(m_target->rect());
        break;
    default: break;
    }
    return false;
}

void FocusRing::onFocusChanged(QWidget*, QWidget* now) {
    if (m_keyboard)
        showOn(now);
    else
        hide();
}

void FocusRing::showOn(QWidget* w) {
    if (!wantsRing(w)) {
        hide();
        return;
    }
    if (!m_ring || m_ring->parentWidget() != w) {
        delete m_ring;
        m_ring = new RingWidget(w);
    }
    m_target = w;
    m_ring->setGeometry(w->rect());
    m_ring->raise();
    m_ring->show();
}

void FocusRing::hide() {
    if (m_ring) m_ring->hide();
}
