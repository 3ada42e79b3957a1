#include "remote/ViewerBadge.h"

#include "ui/Localized.h"
#include "ui/Theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>

namespace {
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(9, 9); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::bad());
        p.drawEllipse(rect());
    }
};
}  // namespace

ViewerBadgeView::ViewerBadgeView(QWidget* parent) : QWidget(parent) {
    setFixedSize(330, 40);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);
    row->addWidget(new Dot(this), 0, Qt::AlignVCenter);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    QFont f = m_label->font();
    f.setWeight(QFont::DemiBold);
    m_label->setFont(f);
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_label, 1);
    row->addSpacing(6);
    auto* button = lButton(QStringLiteral("Disconnect"), this);
    button->setFocusPolicy(Qt::NoFocus);
    const QColor bad = Theme::bad();
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: "
                                         "6px; padding: 3px 10px; font-weight: 600; }"
                                         "QPushButton:pressed { background: %2; }")
                              .arg(bad.name(), bad.darker(120).name()));
    connect(button, &QPushButton::clicked, this, &ViewerBadgeView::disconnectClicked);
    row->addWidget(button, 0, Qt::AlignVCenter);
    setViewer(QString());
}

void ViewerBadgeView::setViewer(const QString& name) {
    // The name is the phone's own: only the sentence around it is translated.
    const QString who = name.isEmpty() ? L(QStringLiteral("A phone")) : name;
    m_label->setText(who + L(QStringLiteral(" is viewing this screen")));
    m_label->setToolTip(m_label->text());
}

QString ViewerBadgeView::text() const { return m_label->text(); }

void ViewerBadgeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    QColor fill = Theme::surface();
    fill.setAlphaF(0.94);
    p.fillPath(capsule, fill);
    p.setPen(QPen(Theme::withOpacity(Theme::bad(), 0.5), 1));
    p.drawPath(capsule);
    m_label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::text().name()));
}

ViewerBadge& ViewerBadge::shared() {
    static ViewerBadge badge;
    return badge;
}

void ViewerBadge::show(const QString& viewer, std::function<void()> onDisconnect) {
    if (m_panel) {
        static_cast<ViewerBadgeView*>(m_panel.data())->setViewer(viewer);
        return;
    }
    // A tool window above the others that never takes the keyboard from the
    // application in use.
    auto* panel = new ViewerBadgeView();
    panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    panel->setViewer(viewer);
    QObject::connect(panel, &ViewerBadgeView::disconnectClicked, panel, [onDisconnect] {
        if (onDisconnect) onDisconnect();
    });
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        panel->move(g.center().x() - 165, g.top() + 40);
    }
    panel->show();
    m_panel = panel;
}

void ViewerBadge::hide() {
    if (!m_panel) return;
    m_panel->close();
    m_panel = nullptr;
}
