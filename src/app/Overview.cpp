#include "app/Overview.h"

#include "app/AppDelegate.h"
#include "app/PopupFrame.h"
#include "app/Popover.h"
#include "devmode/DevManager.h"
#include "metrics/Format.h"
#include "metrics/Store.h"
#include "power/PowerManager.h"
#include "ui/Aurora.h"
#include "ui/CardChrome.h"
#include "ui/CardGrid.h"
#include "ui/Localized.h"
#include "ui/Looks.h"
#include "ui/PulseDot.h"
#include "ui/ShownWatch.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

std::optional<double> avgRPM(const QVector<FanInfo>& fans) {
    if (fans.isEmpty()) return std::nullopt;
    double sum = 0;
    for (const FanInfo& f : fans) sum += f.rpm;
    return sum / fans.size();
}

QVector<BTDevice> connectedBT(const QVector<BTDevice>& devices) {
    QVector<BTDevice> out;
    for (const BTDevice& d : devices)
        if (d.connected) out.push_back(d);
    return out;
}

QString fansText(double rpm) {
    // A mean that is no finite whole number in range has no figure to show.
    if (!std::isfinite(rpm) || std::fabs(rpm) >= 9.2e18) return QStringLiteral("Fans");
    return QStringLiteral("Fans %1 RPM").arg(static_cast<qint64>(std::trunc(rpm)));
}

QVector<OverviewTile> overviewTiles(const Store& s, const PowerManager& pm, const DevManager& dm) {
    QVector<OverviewTile> t;
    const std::optional<double> temp = s.cpuTemp();

    t.push_back({Page::cpu,
                 pctText(s.cpu().total),
                 temp ? fmtTemp(*temp) : fmtCount(s.coreCount(), u"core", u"cores"),
                 s.cpuHist(),
                 true,
                 {},
                 {}});
    t.push_back({Page::gpu,
                 s.gpu().found ? pctText(s.gpu().util) : QStringLiteral("n/a"),
                 s.gpu().cores ? fmtCount(*s.gpu().cores, u"GPU core", u"GPU cores") : QStringLiteral("n/a"),
                 s.gpuHist(),
                 true,
                 {},
                 {}});
    t.push_back({Page::ram,
                 pctText(s.mem().used / std::max(s.mem().total, 1.0)),
                 fmtBytes(s.mem().used) + QStringLiteral(" used"),
                 s.memHist(),
                 true,
                 {},
                 {}});
    t.push_back(
        {Page::disk,
         fmtBytes(s.diskTotal() - s.diskUsed()),
         QStringLiteral("free · ") + pctText(s.diskUsed() / std::max(s.diskTotal(), 1.0)) + QStringLiteral(" used"),
         s.diskRHist(),
         false,
         {},
         {}});

    const std::optional<double> rpm = avgRPM(s.fans());
    t.push_back({Page::sensors,
                 temp ? fmtTemp(*temp) : QStringLiteral("n/a"),
                 rpm ? fansText(*rpm) : fmtCount(s.temps().size(), u"sensor", u"sensors"),
                 {},
                 true,
                 rpm,
                 {}});

    t.push_back({Page::network,
                 QStringLiteral("↓ ") + fmtRate(s.rxRate()),
                 QStringLiteral("↑ ") + fmtRate(s.txRate()),
                 s.rxHist(),
                 false,
                 {},
                 {}});

    OverviewTile battery{Page::battery, QStringLiteral("n/a"), QStringLiteral("No battery"), {}, true, {}, {}};
    if (s.battery()) {
        const BatterySample& b = *s.battery();
        battery.value = QString::number(b.percent) + QLatin1Char('%');
        battery.sub = b.charging ? QStringLiteral("Charging")
                      : b.onAC   ? QStringLiteral("On AC power")
                                 : QStringLiteral("On battery");
        battery.battery = std::make_pair(b.percent / 100.0, b.charging);
    }
    t.push_back(battery);

    QString powerSub;
    const bool keptAwake = pm.keptAwake();
    if (pm.notKeptAwake()) {
        powerSub = QStringLiteral("Not kept awake");
    } else if (pm.active()) {
        powerSub =
            pm.remaining() ? fmtShort(*pm.remaining()) + QStringLiteral(" left") : QStringLiteral("No time limit");
        if (pm.lidActive()) powerSub += QStringLiteral(" · lid");
    } else {
        powerSub = QStringLiteral("Sleeps as usual");
    }
    t.push_back(
        {Page::power, keptAwake ? QStringLiteral("Awake") : QStringLiteral("Auto"), powerSub, {}, true, {}, {}});

    const QVector<BTDevice> bt = connectedBT(s.bt());
    t.push_back({Page::bluetooth,
                 QString::number(bt.size()),
                 bt.isEmpty() ? QStringLiteral("No devices connected") : bt.first().name,
                 {},
                 true,
                 {},
                 {},
                 !bt.isEmpty()});

    if (dm.scanned) {
        t.push_back({Page::developer,
                     fmtBytes(dm.totalRAM() * 1048576.0),
                     fmtCount(dm.items.size(), u"heavy item", u"heavy items") +
                         QStringLiteral(" · %1 asleep").arg(dm.hibernated.size()),
                     {},
                     true,
                     {},
                     {}});
    } else {
        t.push_back({Page::developer, QStringLiteral("Scan"), QStringLiteral("Developer mode"), {}, true, {}, {}});
    }
    return t;
}

namespace {

// The header's symbol: cyan to purple in the gradient look, the icon tint in the flat look.
class LogoSymbol : public QWidget {
public:
    explicit LogoSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(28, 28); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRectF r(QPointF(0, 0), QSizeF(size()));
        if (LookStore::shared().look() == Look::flat) {
            ViewPaint::symbol(p, r, QStringLiteral("waveform.path.ecg.rectangle.fill"), Theme::iconTint());
            return;
        }
        const qreal dpr = devicePixelRatioF();
        QImage mask(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        mask.setDevicePixelRatio(dpr);
        mask.fill(Qt::transparent);
        {
            QPainter m(&mask);
            ViewPaint::symbol(m, r, QStringLiteral("waveform.path.ecg.rectangle.fill"), Qt::black);
            m.setCompositionMode(QPainter::CompositionMode_SourceIn);
            QLinearGradient g(r.topLeft(), r.bottomRight());
            g.setColorAt(0, Theme::cyan());
            g.setColorAt(1, Theme::purple());
            m.fillRect(r, g);
        }
        p.drawImage(QPointF(0, 0), mask);
    }
};

}  // namespace

OverviewPopup::OverviewPopup(Store& s, OpenAction onOpen, PowerManager& pm, DevManager& dm, QWidget* parent)
    : QWidget(parent), m_store(s), m_pm(pm), m_dm(dm) {
    setObjectName(QStringLiteral("OverviewPopup"));
    setFixedWidth(popupWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    m_logo = new LogoSymbol(this);
    header->addWidget(m_logo, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout();
    names->setSpacing(0);
    names->addWidget(new ChromeText(
        L(QStringLiteral("Vorla")), ViewPaint::font(17, QFont::Bold), [] { return ViewPaint::primary(); }, this));
    m_sub = new ChromeText(
        QString(), ViewPaint::font(ViewPaint::TextStyle::caption), [] { return ViewPaint::secondary(); }, this);
    m_sub->setElide(true);
    names->addWidget(m_sub);
    header->addLayout(names, 1);
    header->addWidget(new PulseDot(Theme::ok(), this), 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Tiles.
    auto* gridHost = new QWidget(this);
    auto* grid = new CardGrid(2, 220, 10, gridHost);
    grid->setContentsMargins(0, 0, 0, 0);
    for (const OverviewTile& tile : overviewTiles(s, pm, dm)) {
        const Page page = tile.page;
        auto* card = new OverviewCard(
            tile,
            [onOpen, page] {
                if (onOpen) onOpen(page);
            },
            gridHost);
        grid->addWidget(card);
        m_cards.push_back(card);
    }
    column->addWidget(gridHost);

    // Footer: the popover keeps it in sight when the tiles must scroll.
    auto* footerRow = new QWidget(this);
    footerRow->setObjectName(QLatin1String(Popover::footerName));
    auto* footer = new QHBoxLayout(footerRow);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(8);
    m_open = new PopupButton(QStringLiteral("Open Vorla"), QStringLiteral("arrow.up.forward.app"),
                             PopupButton::Style::prominent, Theme::indigo(), this);
    m_settings = new PopupButton(QString(), QStringLiteral("gearshape"), PopupButton::Style::bordered, QColor(), this);
    help(m_settings, QStringLiteral("Settings"));
    m_quit = new PopupButton(QString(), QStringLiteral("power"), PopupButton::Style::bordered, QColor(), this);
    help(m_quit, QStringLiteral("Quit Vorla"));
    footer->addWidget(m_open);
    footer->addStretch(1);
    footer->addWidget(m_settings);
    footer->addWidget(m_quit);
    column->addWidget(footerRow);

    connect(m_open, &QAbstractButton::clicked, this, [onOpen] {
        if (onOpen) onOpen(std::nullopt);
    });
    connect(m_settings, &QAbstractButton::clicked, this, [onOpen] {
        if (onOpen) onOpen(Page::settings);
    });
    connect(m_quit, &QAbstractButton::clicked, this, [] { AppDelegate::shared().requestQuit(); });

    connect(&s, &Store::changed, this, &OverviewPopup::reload);
    // The power manager announces a change before making it: read it on the next turn.
    connect(&pm, &PowerManager::willChange, this, &OverviewPopup::scheduleReload);
    connect(&dm, &DevManager::changed, this, &OverviewPopup::scheduleReload);
    // The Developer tile's figures come from the scan, which runs only while watched.
    ShownWatch::on(this, dm);
    reload();
}

void OverviewPopup::scheduleReload() {
    if (m_reloadPending) return;
    m_reloadPending = true;
    QTimer::singleShot(0, this, [this] {
        m_reloadPending = false;
        reload();
    });
}

QString OverviewPopup::subtitle() const { return m_sub->text(); }

void OverviewPopup::reload() {
    const QVector<OverviewTile> tiles = overviewTiles(m_store, m_pm, m_dm);
    for (int i = 0; i < tiles.size() && i < m_cards.size(); ++i) m_cards[i]->setTile(tiles[i]);
    // The computer's name is its own; only the uptime after it is ours to translate.
    const QString sub = m_store.hostName() + L(QStringLiteral(" · up ") + fmtUptime(m_store.uptime()));
    if (sub != m_sub->text()) m_sub->setText(sub);
}

void OverviewPopup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Aurora::paint(p, QRectF(rect()), Theme::indigo(), Theme::isDark(), LookStore::shared().look());
}
