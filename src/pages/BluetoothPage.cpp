#include "pages/BluetoothPage.h"

#include "metrics/Store.h"
#include "ui/MonitoringWidgets.h"
#include "pages/PageModels.h"
#include "ui/CardChrome.h"
#include "ui/CardGrid.h"
#include "ui/Localized.h"
#include "ui/PageColors.h"
#include "ui/RingGauge.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QVBoxLayout>

using namespace PagePieces;

namespace {

// The device's symbol in white on a 38-point circle: the page's gradient while
// connected, a faint gray otherwise.
class DeviceBadge : public QWidget {
public:
    explicit DeviceBadge(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(38, 38); }
    void set(const QString& symbol, bool connected) {
        if (symbol == m_symbol && connected == m_connected) return;
        m_symbol = symbol;
        m_connected = connected;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF r(rect());
        if (m_connected)
            p.setBrush(pageGradient(Page::bluetooth, r));
        else
            p.setBrush(Theme::withOpacity(QColor(142, 142, 147), 0.4));
        p.drawEllipse(r);
        drawSymbol(p, r.adjusted(10, 10, -10, -10), m_symbol, Qt::white);
    }

private:
    QString m_symbol;
    bool m_connected = false;
};

}  // namespace

BluetoothPage::BluetoothPage(Store& store, QWidget* parent) : PageView(store, parent) {
    QVBoxLayout* page = vbox(16, this);
    m_empty = plainCard(this);
    m_empty->setContent(text(L(QStringLiteral("No Bluetooth devices are available")),
                             ViewPaint::font(ViewPaint::TextStyle::body), secondaryColor()));
    page->addWidget(m_empty);
    m_gridHost = new QWidget(this);
    new CardGrid(std::nullopt, 280, 14, m_gridHost);
    m_gridHost->hide();
    page->addWidget(m_gridHost);
    page->addStretch(1);
    refresh();
}

void BluetoothPage::refresh() {
    const QVector<PageModel::Device> devices = PageModel::devices(m_store);
    QStringList keys;
    for (const PageModel::Device& d : devices) keys.append(d.id);
    if (keys != m_keys) {
        for (const Card& c : m_cards) delete c.card;
        m_cards.clear();
        for (int i = 0; i < devices.size(); ++i) {
            Card c;
            c.card = plainCard(m_gridHost);
            QHBoxLayout* row = hbox(12);
            c.badge = new DeviceBadge();
            row->addWidget(c.badge, 0, Qt::AlignVCenter);
            QVBoxLayout* col = vbox(3);
            c.name = text(QString(), ViewPaint::font(ViewPaint::TextStyle::headline, QFont::DemiBold), primaryColor());
            c.name->setElide(true);
            c.detail = text(QString(), ViewPaint::font(ViewPaint::TextStyle::caption), secondaryColor());
            c.detail->setElide(true);
            // Name and kind stay together, centred, however tall the battery ring makes the card.
            col->addStretch(1);
            col->addWidget(c.name);
            col->addWidget(c.detail);
            col->addStretch(1);
            row->addLayout(col, 1);
            c.battery = new Ring(0, {}, 46);
            row->addWidget(c.battery, 0, Qt::AlignVCenter);
            c.card->body()->addLayout(row);
            c.fade = new QGraphicsOpacityEffect(c.card);
            c.fade->setOpacity(0.6);
            c.card->setGraphicsEffect(c.fade);
            m_gridHost->layout()->addWidget(c.card);
            m_cards.append(c);
        }
        m_keys = keys;
        m_empty->setVisible(m_cards.isEmpty());
        m_gridHost->setVisible(!m_cards.isEmpty());
    }
    for (int i = 0; i < m_cards.size(); ++i) {
        const PageModel::Device& d = devices[i];
        Card& c = m_cards[i];
        static_cast<DeviceBadge*>(c.badge)->set(d.icon, d.connected);
        // Names and kinds arrive in their final form: the device's name is never translated.
        c.name->setText(d.name);
        c.detail->setText(d.detail);
        c.fade->setEnabled(!d.connected);
        c.battery->setVisible(d.battery.has_value());
        if (d.battery) {
            c.battery->setColors(d.batteryColors);
            c.battery->setValue(*d.battery);
        }
    }
}
