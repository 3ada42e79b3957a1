#include "remote/screen/ViewerBadge.h"

#include "ui/Localized.h"
#include "ui/Theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

namespace {
// One line that ends in "…" when the name leaves too little room.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text) {
        m_full = text;
        setToolTip(text);
        refit();
    }
    QString fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        refit();
    }

private:
    void refit() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(width(), 1))); }
    QString m_full;
};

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
    setFixedSize(baseSize);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);
    row->addWidget(new Dot(this), 0, Qt::AlignVCenter);
    m_label = new ElidedLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    QFont f = m_label->font();
    f.setWeight(QFont::DemiBold);
    f.setPixelSize(12);
    m_label->setFont(f);
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_label, 1);
    row->addSpacing(6);
    auto* button = lButton(QStringLiteral("Disconnect"), this);
    button->setFocusPolicy(Qt::NoFocus);
    m_button = button;
    connect(button, &QPushButton::clicked, this, &ViewerBadgeView::disconnectClicked);
    row->addWidget(button, 0, Qt::AlignVCenter);
    setViewer(QString());
}

void ViewerBadgeView::setViewer(const QString& name) {
    // The name is the phone's own: only the sentence around it is translated.
    const QString who = name.isEmpty() ? L(QStringLiteral("A phone")) : name;
    const QString sentence = who + L(QStringLiteral(" is viewing this screen"));
    // Sized to the sentence: a compositor that sizes windows by their hints
    // (sway with XWayland) shows it whole instead of cutting it short.
    m_label->setMinimumWidth(m_label->fontMetrics().horizontalAdvance(sentence) + 2);
    int width = std::max(baseSize.width(), layout()->minimumSize().width());
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        width = std::min(width, s->availableGeometry().width() - 16);
    m_label->setMinimumWidth(0);
    setFixedSize(std::max(width, 1), baseSize.height());
    static_cast<ElidedLabel*>(m_label)->setFullText(sentence);
}

QString ViewerBadgeView::text() const { return static_cast<ElidedLabel*>(m_label)->fullText(); }

QString ViewerBadgeView::shownText() const { return m_label->text(); }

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
    // Colours follow the appearance of the moment the badge is drawn.
    const QString labelStyle = QStringLiteral("color: %1;").arg(Theme::text().name());
    if (m_label->styleSheet() != labelStyle) m_label->setStyleSheet(labelStyle);
    const QColor bad = Theme::bad();
    const QString buttonStyle = QStringLiteral(
                                    "QPushButton { background: %1; color: white; border: none; border-radius: 6px; "
                                    "padding: 3px 9px; font-size: 11px; font-weight: 600; }"
                                    "QPushButton:pressed { background: %2; }")
                                    .arg(bad.name(), bad.darker(120).name());
    if (m_button->styleSheet() != buttonStyle) m_button->setStyleSheet(buttonStyle);
}

ViewerBadge& ViewerBadge::shared() {
    static ViewerBadge badge;
    return badge;
}

void ViewerBadge::show(const QString& viewer, std::function<void()> onDisconnect) {
    auto centre = [](QWidget* panel) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect g = screen->geometry();
            panel->move(g.x() + (g.width() - panel->width()) / 2, g.top() + 40);
        }
    };
    if (m_panel) {
        static_cast<ViewerBadgeView*>(m_panel.data())->setViewer(viewer);
        centre(m_panel);
        return;
    }
    // A tool window above the others that never takes the keyboard from the
    // application in use.
    auto* panel = new ViewerBadgeView();
    panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::NoDropShadowWindowHint);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    panel->setViewer(viewer);
    QObject::connect(panel, &ViewerBadgeView::disconnectClicked, panel, [onDisconnect] {
        if (onDisconnect) onDisconnect();
    });
    centre(panel);
    panel->show();
    m_panel = panel;
}

void ViewerBadge::hide() {
    if (!m_panel) return;
    m_panel->close();
    m_panel = nullptr;
}
