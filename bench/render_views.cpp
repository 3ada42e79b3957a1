// Renders every value view, the card chrome, the monitoring pages and the
// tray's popups to PNG files, in both looks, both appearances and both
// languages, so they can be looked at as a user would see them, without a
// display. Also the tray images, at every size a
// tray asks for, on dark and light panels (tray-images.png, and enlarged
// without smoothing in tray-images-zoom.png).
//
//   bench_render_views OUTPUT_DIR [all|views|window|power|update|dev|remote]
//
// "window" writes the main window's shell and its Settings page alone.
//
// Settings go to a throw-away folder; the user's own are never touched.

#include "app/Services.h"
#include "StoreTestAccess.h"
#include "remote/screen/ViewerBadge.h"
#include "BenchEnv.h"
#include "app/Overview.h"
#include "app/PopupFrame.h"
#include "app/StatusImages.h"
#include "devmode/DevManager.h"
#include "devmode/DevPage.h"
#include "devmode/DevPopover.h"
#include "devmode/DevViews.h"
#include "power/PowerManager.h"
#include "remote/RemotePage.h"
#include "remote/RemoteService.h"
#include "remote/http/RemoteServer.h"
#include "power/PowerPage.h"
#include "power/PowerPopover.h"
#include "PageStore.h"
#include "metrics/Page.h"
#include "metrics/Format.h"
#include "metrics/Perf.h"
#include "pages/MonitoringPages.h"
#include "metrics/Store.h"
#include "pages/MainWindow.h"
#include "ui/PageHost.h"
#include "platform/Defaults.h"
#include "ui/Aurora.h"
#include "updater/UpdateCard.h"
#include "updater/Updater.h"
#include "ui/Bars.h"
#include "ui/BatteryView.h"
#include "ui/CardGrid.h"
#include "ui/DualChart.h"
#include "ui/FanView.h"
#include "ui/Fonts.h"
#include "ui/GlassCard.h"
#include "ui/HistoryChart.h"
#include "ui/IconBadge.h"
#include "ui/Lang.h"
#include "ui/Localized.h"
#include "ui/Looks.h"
#include "ui/PageColors.h"
#include "ui/PageHeader.h"
#include "ui/ProcessTable.h"
#include "ui/RingGauge.h"
#include "ui/Sparkline.h"
#include "ui/Theme.h"
#include "ui/ValueRows.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QTcpServer>
#include <QHBoxLayout>
#include <QImage>
#include <QLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVBoxLayout>
#include <cmath>

namespace {

QList<QColor> colorsOf(Page p) {
    const PageColorPair c = pageColors(p);
    return {c[0], c[1]};
}

// A smooth, plausible history: a slow wave with some noise and a spike.
QVector<Point> history(int n, double base, double amp, double spike, quint64 seed) {
    QVector<Point> out;
    const double t0 = 1.7e9;
    quint64 s = seed;
    for (int i = 0; i < n; ++i) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        const double noise = double(s >> 40) / double(1ULL << 24) - 0.5;
        double v = base + amp * std::sin(i / 9.0) + amp * 0.5 * noise;
        if (i > n * 2 / 3 && i < n * 2 / 3 + 4) v += spike;
        out.append(Point{quint64(i + 1), t0 + 2.0 * i, std::max(0.0, v)});
    }
    return out;
}

QWidget* row(std::initializer_list<QWidget*> widgets, int spacing = 12) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    for (QWidget* x : widgets) l->addWidget(x, 0, Qt::AlignVCenter);
    l->addStretch(1);
    return w;
}

GlassCard* card(const QString& title, Page page) { return new GlassCard(title, QString(), pageTint(page)); }

// One screen of every view, built afresh for the current look, appearance and language.
QWidget* gallery() {
    auto* root = new Aurora(pageTint(Page::dashboard));
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(24, 20, 24, 24);
    outer->setSpacing(16);
    outer->addWidget(new PageHeader(Page::cpu, Defaults::shared(), QStringLiteral("Processor load and history")));

    auto* gridHost = new QWidget;
    auto* grid = new CardGrid(std::nullopt, 300, 12, gridHost);
    outer->addWidget(gridHost);

    // Rings: a reading, zero, full with a text, and a single colour.
    GlassCard* rings = card(QStringLiteral("Usage"), Page::cpu);
    rings->setContent(row({new Ring(0.42, colorsOf(Page::cpu), 78, std::nullopt, QStringLiteral("Load")),
                           new Ring(0.0, colorsOf(Page::gpu), 78, std::nullopt, QStringLiteral("Memory")),
                           new Ring(1.0, colorsOf(Page::battery), 78, QStringLiteral("Good"), QStringLiteral("Health")),
                           new Ring(0.73, {Theme::orange()}, 56)}));
    grid->addWidget(rings);

    GlassCard* hist = card(QStringLiteral("History"), Page::cpu);
    auto* cpuChart = new HistoryChart(history(120, 0.35, 0.15, 0.35, 7), colorsOf(Page::cpu), true, 120);
    cpuChart->setSelection(1.7e9 + 2.0 * 60);
    hist->setContent(cpuChart);
    grid->addWidget(hist);

    GlassCard* net = card(QStringLiteral("Network"), Page::network);
    auto* rate = new HistoryChart(history(120, 1.2e6, 8e5, 2.4e6, 11), colorsOf(Page::network), false, 90);
    net->setContent(rate);
    net->setContent(new DualChart(history(120, 2.5e6, 1.5e6, 3e6, 3), history(120, 6e5, 3e5, 0, 5),
                                  QStringLiteral("Download"), QStringLiteral("Upload"), 110));
    grid->addWidget(net);

    GlassCard* bars = card(QStringLiteral("Memory"), Page::ram);
    bars->setContent(new GlowBar(QStringLiteral("Memory"), 0.64, colorsOf(Page::ram)));
    bars->setContent(new GlowBar(QStringLiteral("Swap"), 0.0, colorsOf(Page::ram)));
    bars->setContent(new GlowBar(QStringLiteral("CPU"), 0.31, {}, std::nullopt, true));
    bars->setContent(new GlowBar(QStringLiteral("GPU"), 0.88, {}, QStringLiteral("88% · 71°C"), true));
    bars->setContent(new StackBar({{0.22, Theme::blue()}, {0.12, Theme::pink()}, {0.08, Theme::orange()}}));
    bars->setContent(new Legend(Theme::blue(), QStringLiteral("App Memory"), QStringLiteral("6.2 GB")));
    bars->setContent(new Legend(Theme::pink(), QStringLiteral("Wired"), QStringLiteral("1.4 GB")));
    bars->setContent(new KV(QStringLiteral("Uptime"), QStringLiteral("2 days, 7 hours"), QStringLiteral("timer")));
    bars->setContent(new KV(QStringLiteral("Model"), QStringLiteral("ThinkPad X1 Carbon Gen 11")));
    grid->addWidget(bars);

    const QVector<ProcInfo> busiest{ProcInfo{1, "firefox", 152.3, 0}, ProcInfo{2, "kwin_wayland", 41.0, 0},
                                    ProcInfo{3, "code", 12.7, 0}, ProcInfo{4, "bash", 0.04, 0}};
    grid->addWidget(new ProcessTable(busiest, ProcessTable::Column::cpu, colorsOf(Page::cpu)));
    const QVector<IOProc> readers{IOProc{1, "rsync", 3.2e7, 1.1e6}, IOProc{2, "firefox", 2.1e5, 4.4e4},
                                  IOProc{3, "baloo_file", 0, 0}};
    grid->addWidget(new ProcessTable(readers, ProcessTable::Column::rates, colorsOf(Page::disk)));
    grid->addWidget(new ProcessTable(ProcessTable::Column::share, colorsOf(Page::gpu)));

    GlassCard* minis = card(QStringLiteral("Sensors"), Page::sensors);
    auto* sparkHost = new QWidget;
    auto* sparkRow = new QHBoxLayout(sparkHost);
    sparkRow->setContentsMargins(0, 0, 0, 0);
    for (auto [page, pct] : {std::pair{Page::cpu, true}, std::pair{Page::network, false}, std::pair{Page::ram, true}}) {
        auto* s = new Sparkline(pct ? history(60, 0.4, 0.2, 0.3, 17) : history(60, 3, 2, 4, 19), colorsOf(page), pct);
        s->setFixedHeight(34);
        sparkRow->addWidget(s);
    }
    minis->setContent(sparkHost);
    minis->setContent(row({new SpinningFan(1800, 40), new SpinningFan(0, 28), new BatteryShape(0.15, true, 60),
                           new BatteryShape(0.57, false, 60), new BatteryShape(1.0, true, 44)}));
    minis->setContent(
        row({new IconBadge(Page::sensors, 32), new IconBadge(Page::battery, 32), new IconBadge(Page::network, 32)}));
    grid->addWidget(minis);

    return root;
}

bool save(QWidget* w, const QString& path, qreal dpr) {
    w->ensurePolished();
    w->resize(w->size());
    QCoreApplication::processEvents();
    QImage img(w->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Theme::bg());
    w->render(&img);
    return img.save(path);
}

// Every look, appearance and language a view is rendered in.
struct Variant {
    Look look;
    Appearance appearance;
    const char* lang;
};
std::vector<Variant> everyVariant() {
    std::vector<Variant> out;
    for (Look look : allLooks)
        for (Appearance appearance : {Appearance::light, Appearance::dark})
            for (const char* lang : {"en", "ms"}) out.push_back({look, appearance, lang});
    return out;
}
void useVariant(Look look, Appearance appearance, const char* lang) {
    LookStore::shared().setLook(look);
    LookStore::shared().setAppearance(appearance);
    Lang::shared().setCode(QString::fromLatin1(lang));
}

// Saves a shot, counts it or its failure, and disposes of the widget.
void keepShot(QWidget* w, const QString& path, int& written, int& failures) {
    if (save(w, path, 2))
        ++written;
    else {
        QTextStream(stderr) << "could not write " << path << "\n";
        ++failures;
    }
    delete w;
}

// Every tray image at every tray size. Rows: a dark panel with the light ink
// it gets, a light panel with the dark ink; then the same inks on the other
// panel, where only the rim keeps them readable.
QImage traySheet() {
    const QStringList symbols = {QString(),
                                 "cpu.fill",
                                 "display",
                                 "memorychip.fill",
                                 "internaldrive.fill",
                                 "thermometer.medium",
                                 "arrow.up.arrow.down.circle.fill",
                                 "battery.75percent",
                                 "battery.100.bolt",
                                 "cup.and.saucer.fill",
                                 "moon.zzz.fill",
                                 "hammer.fill",
                                 "dot.radiowaves.left.and.right"};
    const QList<int> sizes = {16, 22, 24, 32, 48};
    const int cell = 56;
    struct Row {
        QColor panel;
        bool lightInk;
    };
    const QList<Row> rows = {{QColor(0x1D, 0x1D, 0x1D), true},
                             {QColor(0xF2, 0xF2, 0xF2), false},
                             {QColor(0x1D, 0x1D, 0x1D), false},
                             {QColor(0xF2, 0xF2, 0xF2), true}};
    QImage sheet(cell * symbols.size(), cell * sizes.size() * rows.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&sheet);
    int y = 0;
    for (const Row& row : rows)
        for (int px : sizes) {
            p.fillRect(QRect(0, y, sheet.width(), cell), row.panel);
            for (int i = 0; i < symbols.size(); ++i) {
                // Each image drawn at its own pixel size, as a tray draws it.
                QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                QPainter ip(&image);
                const QColor ink = BarImage::ink(row.lightInk), rim = BarImage::rim(row.lightInk);
                if (symbols[i].isEmpty())
                    BarImage::paintLogo(ip, QRectF(0, 0, px, px), ink, rim);
                else
                    BarImage::paintSymbol(ip, QRectF(0, 0, px, px), symbols[i], ink, rim);
                ip.end();
                p.drawImage(i * cell + (cell - px) / 2, y + (cell - px) / 2, image);
            }
            y += cell;
        }
    return sheet;
}

// ---- The monitoring pages of the main window

// A stand-in for the window's own header text, so the shots show the page as a whole.
QString sampleSubtitle(Page page, Store& s) {
    switch (page) {
    case Page::dashboard: return s.hostName() + QStringLiteral(" · ") + s.chip();
    case Page::cpu: return s.chip() + QStringLiteral(" · ") + QString::number(s.coreCount()) + QStringLiteral(" cores");
    case Page::gpu: return s.chip();
    case Page::ram: return fmtBytes(s.mem().total) + QStringLiteral(" memory");
    case Page::disk: return QStringLiteral("Root disk · ") + fmtBytes(s.diskTotal());
    case Page::sensors:
        return QString::number(s.temps().size()) + QStringLiteral(" sensors · ") + QString::number(s.fans().size()) +
               QStringLiteral(" fans");
    case Page::network: return s.net().iface + QStringLiteral(" · ") + s.net().localIP;
    case Page::battery: return QStringLiteral("On battery");
    case Page::bluetooth: return QStringLiteral("2 connected");
    default: return {};
    }
}

// Every monitoring page as the window shows it (the detail column of a
// 1020-point window: header and page view 22 points in from the edges), in
// both looks, both appearances and both languages:
// page-<title>-<look>-<appearance>-<lang>.png
void renderMonitoringPages(const QString& outDir, int& written, int& failures) {
    PageStore fixture;
    Store& store = *fixture.store;
    const Page pages[] = {Page::dashboard, Page::cpu,     Page::gpu,     Page::ram,      Page::disk,
                          Page::sensors,   Page::network, Page::battery, Page::bluetooth};
    for (const auto& [look, appearance, lang] : everyVariant()) {
        useVariant(look, appearance, lang);
        QCoreApplication::processEvents();
        for (Page page : pages) {
            auto* root = new Aurora(pageTint(page));
            auto* column = new QVBoxLayout(root);
            column->setContentsMargins(22, 22, 22, 22);
            column->setSpacing(16);
            column->addWidget(new PageHeader(page, Defaults::shared(), sampleSubtitle(page, store)));
            PageView* view = createMonitoringPage(page, store, root);
            column->addWidget(view);
            root->resize(815, 900);
            root->show();
            QCoreApplication::processEvents();
            view->refresh();  // a second pass, as after the next store change
            root->resize(815, column->totalHeightForWidth(815));
            QCoreApplication::processEvents();
            const QString path =
                QStringLiteral("%1/page-%2-%3-%4-%5.png")
                    .arg(outDir, pageTitle(page), lookRaw(look), appearanceRaw(appearance), QLatin1String(lang));
            keepShot(root, path, written, failures);
        }
    }
}

// The Remote page in its three card states (server stopped, running, running
// with control, relay and screen control on), in both looks, both appearances
// and both languages: page-Remote-<state>-<look>-<appearance>-<lang>.png
void renderRemotePage(const QString& outDir, int& written, int& failures) {
    PageStore fixture;
    Store& store = *fixture.store;
    StoreTestAccess(store).net.localIP = QStringLiteral("192.168.1.20");
    // Served by hand on loopback: the switches shown on for the pictures
    // must not start screen sharing or reach the relay.
    RemoteService::Options options;
    options.loopbackOnly = true;
    options.followSettings = false;
    RemoteService remote(store, Defaults::shared(), ScreenBackend::x11(), options);
    auto serve = [&remote](bool on) {
        if (!on) return remote.server().stop();
        for (int i = 0; i < 20 && !remote.server().hasListener(); ++i) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            const int port = probe.serverPort();
            probe.close();
            remote.server().start(port);
        }
    };
    struct State {
        const char* name;
        bool running, control;
    };
    const State states[] = {{"stopped", false, false}, {"running", true, false}, {"control", true, true}};
    for (const auto& [look, appearance, lang] : everyVariant()) {
        useVariant(look, appearance, lang);
        QCoreApplication::processEvents();
        for (const State& state : states) {
            Defaults::shared().set(Settings::Key::RemoteOn, state.running);
            Defaults::shared().set(Settings::Key::RemoteControl, state.control);
            Defaults::shared().set(Settings::Key::RemoteRelay, state.control);
            Defaults::shared().set(Settings::Key::RemoteScreen, state.control);
            serve(state.running);
            auto* root = new Aurora(pageTint(Page::remote));
            auto* column = new QVBoxLayout(root);
            column->setContentsMargins(22, 22, 22, 22);
            column->setSpacing(16);
            column->addWidget(new PageHeader(Page::remote, Defaults::shared(), QStringLiteral("Phone access")));
            auto* view = new RemotePage(store, remote, root);
            view->setPermissionsProbe([] { return RemotePage::Permissions{true, false, {}}; });
            if (state.control)
                view->setScreenStatus([] {
                    return RemotePage::ScreenStatus{QStringLiteral("Ana's iPhone"),
                                                    QStringLiteral("Screen capture failed: the X display went away.")};
                });
            column->addWidget(view);
            root->resize(815, 900);
            root->show();
            QCoreApplication::processEvents();
            root->resize(815, column->totalHeightForWidth(815));
            QCoreApplication::processEvents();
            const QString path = QStringLiteral("%1/page-Remote-%2-%3-%4-%5.png")
                                     .arg(outDir, QLatin1String(state.name), lookRaw(look), appearanceRaw(appearance),
                                          QLatin1String(lang));
            keepShot(root, path, written, failures);
        }
    }
    serve(false);
}

// Every page popup and the overview popover as the tray shows them, in both
// looks, both appearances and both languages: popup-<title>-<look>-<appearance>-<lang>.png
void renderPopups(const QString& outDir, int& written, int& failures) {
    PageStore fixture;
    Store& store = *fixture.store;
    const Page pages[] = {Page::cpu,     Page::gpu,     Page::ram,     Page::disk,
                          Page::sensors, Page::network, Page::battery, Page::bluetooth};
    for (const auto& [look, appearance, lang] : everyVariant()) {
        useVariant(look, appearance, lang);
        QCoreApplication::processEvents();
        auto shootOne = [&](QWidget* w, const QString& title) {
            w->show();
            QCoreApplication::processEvents();
            w->adjustSize();
            const QString path = QStringLiteral("%1/popup-%2-%3-%4-%5.png")
                                     .arg(outDir, title, lookRaw(look), appearanceRaw(appearance), QLatin1String(lang));
            keepShot(w, path, written, failures);
        };
        for (Page page : pages) shootOne(new MenuPopup(page, store, {}), pageTitle(page));
        shootOne(new OverviewPopup(store, {}, Services::powerManager(), Services::devManager()),
                 QStringLiteral("Overview"));
    }
}

// The power views in the states a user meets: power-<popup|page>-<state>-<look>-<appearance>-<lang>.png.
// The manager's published state is set by hand, as its readings would.
void setPowerState(PowerManager& pm, const QString& state) {
    const QDateTime now = QDateTime::currentDateTime();
    // The switches first: they ask for locks (refused here, without a bus)
    // and the state reading runs; both settle before the state is set.
    pm.setLidMode(state == QLatin1String("lid"));
    pm.setKeepDisplay(state == QLatin1String("active"));
    while (pm.pendingTasks() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    pm.setState([&](PowerManager::State& s) {
        s.active = state != QLatin1String("off");
        s.startDate = s.active ? std::optional(now.addSecs(-2220)) : std::nullopt;
        s.endDate = s.active ? std::optional(now.addSecs(4980)) : std::nullopt;
        s.remaining = s.active ? std::optional(4979.6) : std::nullopt;
        s.holding = s.active && state != QLatin1String("nolock");
        s.lockProblem = state == QLatin1String("nolock")
                            ? std::optional(QStringLiteral(
                                  "Could not keep your computer awake: the system refused the sleep locks."))
                            : std::nullopt;
        s.message = state == QLatin1String("off")
                        ? std::optional(QStringLiteral("Keep awake finished - your computer can sleep again."))
                        : std::nullopt;
        s.lidActive = state == QLatin1String("lid");
        s.holders.clear();
        if (state == QLatin1String("active") || state == QLatin1String("lid")) {
            s.holders.push_back({QUuid::createUuid(), 4242, QStringLiteral("systemd-inhibit"),
                                 QStringLiteral("Idle sleep"), QStringLiteral("Backup running"), 1});
            s.holders.push_back({QUuid::createUuid(), 5150, QStringLiteral("firefox-esr"), QStringLiteral("Idle sleep"),
                                 QStringLiteral("Playing video & audio"), 1});
        }
        s.battery = {2, 10};
        s.ac = {10, 0};
        s.lowBattery = true;
        s.lowAC = false;
        s.settingsDirty = state == QLatin1String("lid");
    });
}

void renderPower(const QString& outDir, int& written, int& failures) {
    PageStore fixture;
    Store& store = *fixture.store;
    PowerManager& pm = Services::powerManager();
    pm.setDuration(7200);
    const QStringList states{QStringLiteral("active"), QStringLiteral("off"), QStringLiteral("nolock"),
                             QStringLiteral("lid")};
    auto keep = [&](QWidget* w, const QString& path) { keepShot(w, path, written, failures); };
    for (const auto& [look, appearance, lang] : everyVariant()) {
        if (QLatin1String(lang) == QLatin1String("ms") && (look != Look::gradient || appearance != Appearance::dark))
            continue;
        useVariant(look, appearance, lang);
        QCoreApplication::processEvents();
        const QString suffix =
            QStringLiteral("%1-%2-%3").arg(lookRaw(look), appearanceRaw(appearance), QLatin1String(lang));
        for (const QString& state : states) {
            setPowerState(pm, state);
            auto* popup = new MenuPopup(Page::power, store, {});
            popup->show();
            QCoreApplication::processEvents();
            setPowerState(pm, state);  // again, over what showing read
            QCoreApplication::processEvents();
            popup->adjustSize();
            keep(popup, QStringLiteral("%1/power-popup-%2-%3.png").arg(outDir, state, suffix));

            auto* root = new Aurora(pageTint(Page::power));
            auto* column = new QVBoxLayout(root);
            column->setContentsMargins(22, 22, 22, 22);
            column->setSpacing(16);
            column->addWidget(new PageHeader(
                Page::power, Defaults::shared(),
                pm.active() ? QStringLiteral("Keeping your computer awake") : QStringLiteral("Sleeping normally")));
            auto* view = new PowerPage(store, pm, root);
            column->addWidget(view);
            root->resize(815, 900);
            root->show();
            QCoreApplication::processEvents();
            setPowerState(pm, state);
            QCoreApplication::processEvents();
            root->resize(815, column->totalHeightForWidth(815));
            QCoreApplication::processEvents();
            keep(root, QStringLiteral("%1/power-page-%2-%3.png").arg(outDir, state, suffix));
        }
    }
    setPowerState(pm, QStringLiteral("off"));
    pm.setState([](PowerManager::State& s) { s.message.reset(); });
}

Release previewRelease() {
    Release r;
    r.tagName = QStringLiteral("V2.0-beta");
    r.name = QStringLiteral("Spring release");
    r.publishedAt = QStringLiteral("2024-05-01T09:30:00Z");
    r.htmlUrl = QStringLiteral("https://github.com/vorla/vorla/releases/V2.0-beta");
    r.prerelease = true;
    r.body = QStringLiteral(
        "**Faster** sampling and a new *Update* card.\n\n- Fixes the [battery](https://example.org) "
        "reading\n- ![tracker](https://example.org/pixel.png) images are never loaded\n"
        "- Line three\n- Line four\n- Line five\n- Line six\n- Line seven\n- Line eight");
    r.assets = {{QStringLiteral("Vorla-2.0-update.zip"), 23001655, QStringLiteral("https://github.com/a.zip")},
                {QStringLiteral("Vorla-2.0-update.zip.sha256"), 89, QStringLiteral("https://github.com/a.sha256")}};
    return r;
}

// The Update card in each of its states, for every look, appearance and language.
void renderUpdateCards(const QString& outDir, int& written, int& failures) {
    using Kind = Updater::State::Kind;
    const Release r = previewRelease();
    Release plain = r;
    plain.prerelease = false;
    plain.tagName = QStringLiteral("1.0.0");
    plain.assets.clear();
    const QList<QPair<Updater::State, std::optional<Release>>> states = {
        {Updater::State::of(Kind::available), r},          {Updater::State::of(Kind::available), plain},
        {Updater::State::of(Kind::upToDate), plain},       {Updater::State::downloading(0.4), r},
        {Updater::State::error(Updater::errorText(4)), r}, {Updater::State::of(Kind::noReleases), std::nullopt},
        {Updater::State::of(Kind::installing), r},         {Updater::State::of(Kind::checking), r},
    };
    for (const auto& [look, appearance, lang] : everyVariant()) {
        useVariant(look, appearance, lang);
        QCoreApplication::processEvents();
        QWidget sheet;
        sheet.setAutoFillBackground(true);
        QPalette pal = sheet.palette();
        pal.setColor(QPalette::Window, Theme::bg());
        sheet.setPalette(pal);
        auto* grid = new QGridLayout(&sheet);
        grid->setSpacing(16);
        for (int i = 0; i < states.size(); ++i) {
            auto* u = new Updater(Defaults::shared(), &sheet);
            u->preview(states[i].first, states[i].second);
            auto* card = new UpdateCard(*u);
            card->setFixedWidth(460);
            grid->addWidget(card, i / 4, i % 4, Qt::AlignTop);
        }
        sheet.resize(sheet.sizeHint());
        sheet.show();
        QCoreApplication::processEvents();
        const QString path = QStringLiteral("%1/update-%2-%3-%4.png")
                                 .arg(outDir, lookRaw(look), appearanceRaw(appearance), QLatin1String(lang));
        if (save(&sheet, path, 1))
            ++written;
        else
            ++failures;
    }
}

// ---- Developer mode

// A manager over an empty process tree, given a few workloads by hand: a
// node dev server, a browser with its tab helpers, an emulator, a paused app
// and two hibernated records.
DevProc devProc(qint32 id, const QString& name, double ramMB, double cpu, double watts, bool stopped = false) {
    DevProc p;
    p.id = id;
    p.name = name;
    p.ramMB = ramMB;
    p.cpu = cpu;
    p.watts = watts;
    p.stopped = stopped;
    return p;
}

void fillDevState(DevManager& dm) {
    const QDateTime now = QDateTime::currentDateTime();
    DevItem node{QStringLiteral("server:node"), QStringLiteral("node"), DevKind::server, std::nullopt, {}, 0};
    node.procs << devProc(4321, QStringLiteral("node"), 820, 14.2, 0.9)
               << devProc(4330, QStringLiteral("vite"), 210, 3.1, 0.21);
    for (int i = 0; i < 7; ++i) node.procs << devProc(4400 + i, QStringLiteral("esbuild"), 22 - i, 0.4, 0.03);
    DevItem chrome{QStringLiteral("app:/usr/share/applications/chromium.desktop"),
                   QStringLiteral("Chrome"),
                   DevKind::browser,
                   QStringLiteral("/usr/share/applications/chromium.desktop"),
                   {},
                   0.12};
    chrome.procs << devProc(5100, QStringLiteral("chrome"), 420, 6.5, 0.6)
                 << devProc(5101, QStringLiteral("chrome (GPU)"), 260, 9.0, 0.9)
                 << devProc(5102, QStringLiteral("chrome (Renderer)"), 310, 18.0, 1.3)
                 << devProc(5103, QStringLiteral("chrome (Renderer)"), 180, 2.0, 0.2);
    DevItem emu{
        QStringLiteral("emu:android"), QStringLiteral("Android Emulator"), DevKind::emulator, std::nullopt, {}, 0.31};
    emu.procs << devProc(6100, QStringLiteral("qemu-system-x86_64"), 2150, 48.0, 4.6)
              << devProc(6101, QStringLiteral("emulator"), 64, 0.5, 0.05);
    DevItem paused{QStringLiteral("app:/usr/share/applications/claude.desktop"),
                   QStringLiteral("claude"),
                   DevKind::app,
                   std::nullopt,
                   {},
                   0};
    paused.procs << devProc(7100, QStringLiteral("claude"), 540, 0, 0, true)
                 << devProc(7101, QStringLiteral("claude"), 120, 0, 0, true);
    dm.items = {emu, chrome, node, paused};
    std::stable_sort(dm.items.begin(), dm.items.end(),
                     [](const DevItem& a, const DevItem& b) { return a.ramMB() > b.ramMB(); });
    HibernatedItem gimp{QStringLiteral("app:/usr/share/applications/gimp.desktop"),
                        QStringLiteral("GIMP"),
                        QStringLiteral("app"),
                        QStringLiteral("/usr/share/applications/gimp.desktop"),
                        {},
                        {},
                        now.addSecs(-2 * 3600)};
    HibernatedItem avd{QStringLiteral("emu:Pixel_7_API_34"),
                       QStringLiteral("Android Emulator"),
                       QStringLiteral("emu"),
                       std::nullopt,
                       QStringLiteral("Pixel_7_API_34"),
                       {},
                       now.addSecs(-600)};
    dm.hibernated = {gimp, avd};
    dm.scanned = true;
    dm.message = QStringLiteral("Done: 2 items paused.");
    dm.resumeAt = now.addSecs(30 * 60);
    emit dm.changed();
}

// The Developer popup, the Developer page and an open item card, in both
// looks, both appearances and both languages: dev-<what>-<look>-<appearance>-<lang>.png
void renderDeveloper(const QString& outDir, int& written, int& failures) {
    PageStore fixture;
    Store& store = *fixture.store;
    QTemporaryDir empty;
    DevManager::Options o;
    o.procRoot = empty.path();
    o.sysRoot = empty.path();
    o.uid = 4242;
    o.selfPid = 999;
    o.desktopDirs = {empty.path()};
    o.gpuProcs = [] { return QVector<IOProc>{}; };
    o.deliver = [](qint32, int) { return true; };
    o.open = [](const QString&) { return true; };
    DevManager dm(Defaults::shared(), o);
    dm.setMode(DevMode::pause);
    dm.setResumeAfter(30);
    // The first watch scans the empty tree once; the hand-made state comes after it.
    dm.beginWatching();
    while (dm.scanning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    auto shot = [&](QWidget* w, const QString& what, const QString& suffix, int width) {
        w->resize(width, 600);
        w->show();
        QCoreApplication::processEvents();
        fillDevState(dm);
        w->resize(width, w->layout() && w->layout()->hasHeightForWidth() ? w->layout()->totalHeightForWidth(width)
                                                                         : w->sizeHint().height());
        QCoreApplication::processEvents();
        const QString path = QStringLiteral("%1/dev-%2-%3.png").arg(outDir, what, suffix);
        keepShot(w, path, written, failures);
    };
    for (const auto& [look, appearance, lang] : everyVariant()) {
        useVariant(look, appearance, lang);
        QCoreApplication::processEvents();
        const QString suffix =
            QStringLiteral("%1-%2-%3").arg(lookRaw(look), appearanceRaw(appearance), QLatin1String(lang));
        {
            // The popup as the tray shows it: the shell's frame around the body.
            auto* root = new Aurora(pageTint(Page::developer));
            auto* column = new QVBoxLayout(root);
            column->setContentsMargins(16, 16, 16, 16);
            column->setSpacing(12);
            column->addWidget(new PopupHeader(Page::developer, QString()));
            column->addWidget(new DevPopover(dm));
            root->setFixedWidth(MenuPopup::popupWidth);
            shot(root, QStringLiteral("popup"), suffix, MenuPopup::popupWidth);
        }
        {
            auto* root = new Aurora(pageTint(Page::developer));
            auto* column = new QVBoxLayout(root);
            column->setContentsMargins(22, 22, 22, 22);
            column->setSpacing(16);
            column->addWidget(
                new PageHeader(Page::developer, Defaults::shared(),
                               QStringLiteral("Developer mode · pause, hibernate or power down heavy apps")));
            column->addWidget(new DevPage(dm, store));
            shot(root, QStringLiteral("page"), suffix, 815);
        }
        {
            fillDevState(dm);
            QMessageBox* box = DevView::confirmBox(DevManager::powerDownText(dm.includedItems(), dm.mode()));
            box->show();
            QCoreApplication::processEvents();
            box->adjustSize();
            const QString path = QStringLiteral("%1/dev-confirm-%2.png").arg(outDir, suffix);
            if (save(box, path, 2))
                ++written;
            else
                ++failures;
            delete box;
        }
        {
            fillDevState(dm);
            auto* root = new Aurora(pageTint(Page::developer));
            auto* column = new QVBoxLayout(root);
            column->setContentsMargins(22, 22, 22, 22);
            DevItem node;
            for (const DevItem& i : dm.items)
                if (i.id == QLatin1String("server:node")) node = i;
            auto* card = new DevView::ItemCard(node, dm, store);
            card->setOpen(true);
            column->addWidget(card);
            DevItem claude = dm.items.last();
            auto* other = new DevView::ItemCard(claude, dm, store);
            other->setOpen(true);
            column->addWidget(other);
            shot(root, QStringLiteral("card"), suffix, 815);
        }
    }
    dm.endWatching();
}

// The viewer badge over a plain desktop: a named phone, no name yet, and a
// name at the 40-character limit.
void renderBadges(const QString& outDir, int& written, int& failures) {
    for (const auto& [look, appearance, lang] : everyVariant()) {
        useVariant(look, appearance, lang);
        auto* host = new QWidget;
        QPalette desk = host->palette();
        desk.setColor(QPalette::Window, QColor(0x5b, 0x6b, 0x7d));
        host->setPalette(desk);
        host->setAutoFillBackground(true);
        auto* col = new QVBoxLayout(host);
        col->setContentsMargins(20, 20, 20, 20);
        col->setSpacing(14);
        for (const QString& name : {QStringLiteral("Ana's iPhone"), QString(), QString(40, QLatin1Char('W'))}) {
            auto* badge = new ViewerBadgeView;
            badge->setViewer(name);
            col->addWidget(badge);
        }
        host->show();
        QCoreApplication::processEvents();
        host->adjustSize();
        const QString path = QStringLiteral("%1/badge-%2-%3-%4.png")
                                 .arg(outDir, lookRaw(look), appearanceRaw(appearance), QLatin1String(lang));
        keepShot(host, path, written, failures);
    }
}

// The main window's shell (sidebar, header, background) on the Dashboard and
// on a hosted page without a body, and the whole Settings page, for every
// look, appearance and language. A registered Update capsule and card show
// where the updater's parts will sit.
int renderWindowShell(const QString& outDir, QTextStream& err, int& written) {
    int failures = 0;
    Store store(Defaults::shared());
    StoreTestAccess(store).chip = QStringLiteral("Intel Core i7-1365U");
    StoreTestAccess(store).coreCount = 12;
    StoreTestAccess(store).mem.total = 32.0 * 1024 * 1024 * 1024;
    StoreTestAccess(store).diskTotal = 512.0 * 1000 * 1000 * 1000;
    PageHost& host = PageHost::shared();
    host.setUpdateBadge({[] { return true; }, {}});
    static Updater* updater = new Updater(Defaults::shared());
    updater->preview(Updater::State::of(Updater::State::Kind::available), previewRelease());
    host.setUpdateCard([](QWidget* parent) { return static_cast<QWidget*>(new UpdateCard(*updater, parent)); });

    auto shootWindow = [&](MainWindow& window, const QString& name, bool wholePage) {
        QCoreApplication::processEvents();
        window.updateVisibility();
        while (window.transitionRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (wholePage && window.pageBody()) {
            // Tall enough for the whole page: the scroll area then shows all of it.
            QWidget* stage = window.pageBody()->parentWidget()->parentWidget();
            window.resize(1020, 720);
            QCoreApplication::processEvents();
            const int viewportW = stage->parentWidget()->width();
            const int needed = stage->layout()->totalHeightForWidth(viewportW);
            window.resize(1020, std::max(720, needed));
            QCoreApplication::processEvents();
        }
        const QString path = QStringLiteral("%1/%2.png").arg(outDir, name);
        if (save(&window, path, 2))
            ++written;
        else {
            err << "could not write " << path << "\n";
            ++failures;
        }
    };
    for (const auto& [look, appearance, lang] : everyVariant()) {
        useVariant(look, appearance, lang);
        QCoreApplication::processEvents();
        const QString suffix =
            QStringLiteral("%1-%2-%3").arg(lookRaw(look), appearanceRaw(appearance), QLatin1String(lang));
        MainWindow window(store, Defaults::shared());
        window.resize(1020, 720);
        window.show();
        shootWindow(window, QStringLiteral("window-Dashboard-") + suffix, false);
        window.selectPage(Page::power);
        shootWindow(window, QStringLiteral("window-Power-") + suffix, false);
        window.selectPage(Page::settings);
        shootWindow(window, QStringLiteral("page-Settings-") + suffix, true);
    }
    host.clear();
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    BenchEnv env;
    QApplication app(argc, argv);
    applyUiFont();
    QTextStream err(stderr);
    if (argc < 2) {
        err << "usage: " << argv[0] << " OUTPUT_DIR [all|views|window|power|update|dev|remote]\n";
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir)) {
        err << "cannot create " << outDir << "\n";
        return 1;
    }

    const QString mode = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("all");
    int failures = 0, written = 0;
    // The modes that render one subsystem's views alone.
    using Renderer = void (*)(const QString&, int&, int&);
    const std::pair<const char*, Renderer> single[] = {
        {"remote", renderRemotePage}, {"dev", renderDeveloper}, {"update", renderUpdateCards}, {"power", renderPower}};
    for (const auto& [name, render] : single)
        if (mode == QLatin1String(name)) {
            render(outDir, written, failures);
            QTextStream(stdout) << "wrote " << written << " images to " << outDir << "\n";
            return failures == 0 ? 0 : 1;
        }
    if (mode == QLatin1String("window")) {
        failures += renderWindowShell(outDir, err, written);
        QTextStream(stdout) << "wrote " << written << " images to " << outDir << "\n";
        return failures == 0 ? 0 : 1;
    }
    auto shoot = [&](const QString& name) {
        QCoreApplication::processEvents();
        QWidget* page = gallery();
        page->resize(1020, 980);
        page->show();
        QCoreApplication::processEvents();
        page->resize(1020, page->layout()->totalHeightForWidth(1020));
        const QString path = QStringLiteral("%1/%2.png").arg(outDir, name);
        if (save(page, path, 2))
            ++written;
        else {
            err << "could not write " << path << "\n";
            ++failures;
        }
        delete page;
    };
    for (const auto& [look, appearance, lang] : everyVariant()) {
        useVariant(look, appearance, lang);
        shoot(QStringLiteral("views-%1-%2-%3").arg(lookRaw(look), appearanceRaw(appearance), QLatin1String(lang)));
    }
    if (mode != QLatin1String("views")) {
        renderMonitoringPages(outDir, written, failures);
        renderRemotePage(outDir, written, failures);
    }
    renderPopups(outDir, written, failures);
    renderBadges(outDir, written, failures);
    renderPower(outDir, written, failures);
    // Saver mode: the same screen without glow.
    Defaults::shared().set("perf.reduce", QStringLiteral("always"));
    LookStore::shared().setLook(Look::gradient);
    LookStore::shared().setAppearance(Appearance::dark);
    Lang::shared().setCode(QStringLiteral("en"));
    shoot(QStringLiteral("views-gradient-dark-en-lite"));

    const QImage tray = traySheet();
    for (const auto& [name, image] :
         {std::pair{QStringLiteral("tray-images"), tray},
          std::pair{QStringLiteral("tray-images-zoom"),
                    tray.scaled(tray.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)}}) {
        const QString path = QStringLiteral("%1/%2.png").arg(outDir, name);
        if (image.save(path))
            ++written;
        else {
            err << "could not write " << path << "\n";
            ++failures;
        }
    }
    Defaults::shared().remove("perf.reduce");
    if (mode == QLatin1String("all")) {
        failures += renderWindowShell(outDir, err, written);
        renderDeveloper(outDir, written, failures);
    }
    QTextStream(stdout) << "wrote " << written << " images to " << outDir << "\n";
    return failures == 0 ? 0 : 1;
}
