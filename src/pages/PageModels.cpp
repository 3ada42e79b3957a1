#include "pages/PageModels.h"

#include "metrics/Format.h"
#include "metrics/Store.h"
#include "platform/OsRelease.h"
#include "platform/RootVolume.h"
#include "ui/Localized.h"
#include "ui/PageColors.h"
#include "ui/Theme.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace PageModel {

namespace {

QList<QColor> pair(const QColor& a, const QColor& b) { return {a, b}; }

// A whole number for a reading the system gives as a double: cut toward zero,
// and 0 for anything that is no finite number in range, so the conversion
// itself can never be undefined.
qint64 whole(double v) {
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
    return static_cast<qint64>(std::trunc(v));
}

QString rpm(double v) { return QString::number(whole(v)) + QStringLiteral(" RPM"); }

Line line(const QString& k, const QString& v) { return Line{k, v, std::nullopt, false}; }
Line plainLine(const QString& k, const QString& v) { return Line{k, v, std::nullopt, true}; }

}  // namespace

// ---- shared

QList<QColor> pageColorList(Page page, Look look) {
    const PageColorPair c = pageColors(page, look);
    return {c[0], c[1]};
}

QList<QColor> pageColorList(Page page) { return pageColorList(page, LookStore::shared().look()); }

QList<QColor> loadColors(double r, double low, double high, Page page, Look look) {
    if (look == Look::flat) {
        if (r > high) return {Theme::bad()};
        if (r > low) return {Theme::warn()};
        return {Theme::data()};
    }
    if (r > high) return pair(Theme::red(), Theme::orange());
    if (r > low) return pair(Theme::orange(), Theme::yellow());
    return pageColorList(page, look);
}

QString screenText(const std::optional<ScreenInfo>& screen) {
    if (!screen) return QStringLiteral("n/a");
    const QString name = screen->name.trimmed();
    return (name.isEmpty() ? QString() : name + QStringLiteral(" · ")) +
           QString::number(whole(screen->width * screen->ratio)) + QChar(0x00D7) +
           QString::number(whole(screen->height * screen->ratio));
}

std::optional<ScreenInfo> primaryScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    // The monitor's own model reads better than the connector ("eDP-1"), when the EDID gives one.
    QString name = screen->model().trimmed();
    if (!screen->manufacturer().trimmed().isEmpty() && !name.isEmpty())
        name = screen->manufacturer().trimmed() + QLatin1Char(' ') + name;
    if (name.isEmpty()) name = screen->name();
    const QRect g = screen->geometry();
    return ScreenInfo{name, double(g.width()), double(g.height()), screen->devicePixelRatio()};
}

MachineFacts MachineFacts::read(Store& s) {
    const MetricRoots& roots = s.reader().roots();
    RootVolume::Roots vr;
    vr.proc = roots.proc;
    vr.sys = roots.sys;
    // /dev sits beside /proc: "/dev" on the machine, <tree>/dev in a fixture tree.
    vr.dev = QDir(QFileInfo(roots.proc).absolutePath()).filePath(QStringLiteral("dev"));
    const RootVolume::Info volume = RootVolume::read(vr);
    MachineFacts f;
    f.osLine = OsRelease::read(roots.etc);
    f.diskName = volume.displayName();
    f.fsType = volume.fsType;
    f.screen = screenText(primaryScreen());
    return f;
}

// ---- CPU

CoreBar coreBar(int i, double value, const QVector<std::pair<QString, int>>& layout) {
    if (i >= 0 && i < layout.size())
        return {layout[i].first, value, layout[i].second != 0 ? Theme::data() : Theme::iconTint()};
    return {QStringLiteral("Core ") + QString::number(i + 1), value, Theme::iconTint()};
}

Cpu cpu(Store& s, Look look) {
    Cpu m;
    const CPUSample& c = s.cpu();
    m.total = c.total;
    m.ringColors = loadColors(c.total, 0.7, 0.9, Page::cpu, look);
    m.split = {{c.system, Theme::red()}, {c.user, Theme::blue()}};
    m.legend = {{Theme::red(), QStringLiteral("System"), pctText(c.system)},
                {Theme::blue(), QStringLiteral("User"), pctText(c.user)},
                {UsageDonut::freeGray(), QStringLiteral("Idle"), pctText(1 - c.total)}};
    m.hist = s.cpuHist();
    const QVector<std::pair<QString, int>> layout =
        c.cores.isEmpty() ? QVector<std::pair<QString, int>>() : s.coreLayout();
    for (int i = 0; i < c.cores.size(); ++i) m.cores.push_back(coreBar(i, c.cores[i], layout));
    auto loadAt = [&](int i) { return QString::asprintf("%.2f", i < s.load().size() ? s.load()[i] : 0.0); };
    m.load = {line(QStringLiteral("1 minute"), loadAt(0)), line(QStringLiteral("5 minutes"), loadAt(1)),
              line(QStringLiteral("15 minutes"), loadAt(2))};
    const std::optional<double> t = s.cpuTemp();
    m.thermals = {line(QStringLiteral("CPU temperature"), t ? fmtTemp(*t) : QStringLiteral("n/a")),
                  line(QStringLiteral("Uptime"), fmtUptime(s.uptime())),
                  line(QStringLiteral("Cores"), QString::number(s.coreCount()))};
    m.procs = s.topCPU();
    return m;
}

// ---- GPU

Gpu gpu(const Store& s, Look look) {
    Gpu m;
    m.util = s.gpu().util;
    m.ringColors = loadColors(s.gpu().util, 0.7, 0.9, Page::gpu, look);
    // A share the driver does not report reads "n/a" over an empty bar and chart.
    auto share = [](const QString& label, const std::optional<double>& v, QList<QColor> colors) {
        return Bar{label, v.value_or(0), std::move(colors),
                   v ? std::nullopt : std::optional<QString>(QStringLiteral("n/a")), false};
    };
    // Without a graphics card the share is no figure at all: "n/a", as for any missing one.
    const std::optional<QString> none = s.gpu().found ? std::nullopt : std::optional<QString>(QStringLiteral("n/a"));
    m.ringText = none;
    m.bars = {{QStringLiteral("GPU utilisation"), s.gpu().util, pageColorList(Page::gpu, look), none, false},
              share(QStringLiteral("Render utilisation"), s.gpu().render, pair(Theme::blue(), Theme::data())),
              share(QStringLiteral("Tiler utilisation"), s.gpu().tiler, pair(Theme::mint(), Theme::green()))};
    m.gpuHist = s.gpuHist();
    m.renderHist = s.renderHist();
    m.tilerHist = s.tilerHist();
    if (!s.gpu().render) m.renderEmpty = QStringLiteral("n/a");
    if (!s.gpu().tiler) m.tilerEmpty = QStringLiteral("n/a");
    m.procs = s.gpuProcs();
    m.procsMeasured = s.gpuProcsMeasured();
    return m;
}

// ---- RAM and Disk

Pressure pressure(int level) {
    if (level < 2) return {QStringLiteral("Normal"), Theme::ok()};
    if (level < 4) return {QStringLiteral("Warning"), Theme::warn()};
    return {QStringLiteral("Critical"), Theme::bad()};
}

Ram ram(const Store& s) {
    Ram m;
    static_cast<UsageDonut::Chart&>(m) = UsageDonut::memory(s.mem());
    m.sub = QStringLiteral("of ") + fmtBytes(s.mem().total);
    m.hist = s.memHist();
    m.pressure = pressure(s.pressure());
    m.swap = fmtBytes(s.swap());
    m.procs = s.topMem();
    return m;
}

Disk disk(const Store& s, const MachineFacts& facts) {
    Disk m;
    const double total = s.diskTotal();
    static_cast<UsageDonut::Chart&>(m) = UsageDonut::disk(s.diskUsed(), total);
    m.sub = QStringLiteral("used");
    // The primary text colour: white on a dark card, near-black on a light one.
    m.legend.push_back({Theme::text(), QStringLiteral("Total"), fmtBytes(total)});
    m.read = s.diskRHist();
    m.write = s.diskWHist();
    m.activity = {Line{QStringLiteral("Read"), fmtRate(s.diskR()), QStringLiteral("arrow.down.circle.fill")},
                  Line{QStringLiteral("Write"), fmtRate(s.diskW()), QStringLiteral("arrow.up.circle.fill")},
                  line(QStringLiteral("Total read"), fmtBytes(double(s.diskRTotal()))),
                  line(QStringLiteral("Total written"), fmtBytes(double(s.diskWTotal())))};
    // The file system's own type, as the kernel mounted it.
    m.volume = {line(QStringLiteral("Mount"), QStringLiteral("/")),
                facts.fsType.isEmpty() ? line(QStringLiteral("Format"), QStringLiteral("n/a"))
                                       : plainLine(QStringLiteral("Format"), facts.fsType),
                line(QStringLiteral("Capacity"), fmtBytes(total))};
    m.procs = s.diskProcs();
    return m;
}

// ---- Dashboard

QVector<Line> fanLines(const QVector<FanInfo>& fans) {
    QVector<Line> out;
    for (int i = 0; i < fans.size() && i < 2; ++i)
        out.push_back(Line{QStringLiteral("Fan ") + QString::number(qint64(fans[i].id) + 1), rpm(fans[i].rpm),
                           QStringLiteral("fan.fill")});
    return out;
}

Dashboard dashboard(Store& s, Look look, const MachineFacts& facts) {
    Dashboard d;
    d.host = s.hostName();
    d.system = facts.osLine + QStringLiteral(" · ") + s.model();
    if (s.model().isEmpty()) d.system = facts.osLine;
    d.uptime = QStringLiteral("Up ") + fmtUptime(s.uptime());

    const std::optional<double> cpuTemp = s.cpuTemp();
    const double ramRatio = s.mem().used / std::max(1.0, s.mem().total);
    const double diskRatio = s.diskUsed() / std::max(1.0, s.diskTotal());
    auto stat = [&](Page page, double r, const QVector<Point>& pts, const QString& sub, bool percent, double low,
                    double high) {
        return MiniStat{
            page, r, pctText(r), pts, pageColorList(page, look), sub, percent, loadColors(r, low, high, page, look)};
    };
    // Without a graphics card its share is no figure: "n/a" over an empty ring.
    auto gpuStat = [&] {
        MiniStat m =
            stat(Page::gpu, s.gpu().util, s.gpuHist(),
                 s.gpu().cores ? fmtCount(*s.gpu().cores, u"core", u"cores") : QStringLiteral("n/a"), true, 0.7, 0.9);
        if (!s.gpu().found) m.text = QStringLiteral("n/a");
        return m;
    };
    d.loads = {stat(Page::cpu, s.cpu().total, s.cpuHist(), cpuTemp ? fmtTemp(*cpuTemp) : QString(), true, 0.7, 0.9),
               gpuStat(), stat(Page::ram, ramRatio, s.memHist(), fmtBytes(s.mem().used), true, 0.85, 0.95),
               stat(Page::disk, diskRatio, s.diskRHist(),
                    fmtBytes(s.diskTotal() - s.diskUsed()) + QStringLiteral(" free"), false, 0.85, 0.95)};

    d.network = {Line{QStringLiteral("Download"), fmtRate(s.rxRate()), QStringLiteral("arrow.down.circle.fill")},
                 Line{QStringLiteral("Upload"), fmtRate(s.txRate()), QStringLiteral("arrow.up.circle.fill")}};
    d.rx = s.rxHist();

    if (s.battery()) {
        const BatterySample& b = *s.battery();
        d.battery.present = true;
        d.battery.fraction = b.percent / 100.0;
        d.battery.charging = b.charging;
        d.battery.percent = QString::number(b.percent) + QLatin1Char('%');
        d.battery.state = b.charging ? QStringLiteral("Charging")
                          : b.onAC   ? QStringLiteral("AC power")
                                     : QStringLiteral("Battery");
        d.battery.lines = {line(QStringLiteral("Health"), pctText(std::min(1.0, s.batt().health))),
                           line(QStringLiteral("Cycles"), QString::number(s.batt().cycles))};
    }

    d.sensors = {Line{QStringLiteral("CPU"), cpuTemp ? fmtTemp(*cpuTemp) : QStringLiteral("n/a"),
                      QStringLiteral("thermometer.medium")}};
    d.sensors += fanLines(s.fans());

    // The chip, its model and the screen come from the machine; only our words are translated.
    const QString chip = s.chip();
    // On Linux the graphics processor has a name of its own, which the chip's need not mention;
    // a card without a load figure is most often the processor's own graphics.
    const QString graphics = !s.gpu().found            ? L(QStringLiteral("No graphics card found"))
                             : s.gpu().model.isEmpty() ? chip
                                                       : s.gpu().model;
    d.facts = {
        plainLine(QStringLiteral("Processor"),
                  chip + QStringLiteral(" · ") + L(fmtCount(s.coreCount(), u"core", u"cores"))),
        line(QStringLiteral("Memory"), fmtBytes(s.mem().total)),
        plainLine(QStringLiteral("Graphics"),
                  s.gpu().cores.value_or(0) >= 1 ? graphics + QStringLiteral(" (") +
                                                       L(fmtCount(*s.gpu().cores, u"core", u"cores")) + QLatin1Char(')')
                                                 : graphics),
        plainLine(QStringLiteral("Disk"),
                  facts.diskName + QStringLiteral(" (") + L(fmtBytes(s.diskTotal())) + QLatin1Char(')')),
        plainLine(QStringLiteral("Display"), facts.screen == QLatin1String("n/a") ? L(facts.screen) : facts.screen)};
    // Most machines let only root read the serial number; a row without a value says nothing.
    const QString serial = s.serial();
    if (!serial.isEmpty()) d.facts.push_back(plainLine(QStringLiteral("Serial number"), serial));
    return d;
}

// ---- Sensors

std::optional<double> avg(const QVector<TempSensor>& temps, SensorKind kind) {
    double sum = 0;
    int n = 0;
    for (const TempSensor& t : temps)
        if (t.kind == kind) {
            sum += t.value;
            ++n;
        }
    if (n == 0) return std::nullopt;
    return sum / n;
}

QVector<Summary> summaries(const QVector<TempSensor>& temps) {
    std::optional<double> hottest;
    for (const TempSensor& t : temps)
        if (!hottest || t.value > *hottest) hottest = t.value;
    const std::pair<const char*, const char*> names[] = {
        {"CPU", "cpu.fill"}, {"SSD", "internaldrive.fill"}, {"Battery", "battery.100"}, {"Hottest", "flame.fill"}};
    const std::optional<double> values[] = {avg(temps, SensorKind::cpuDie), avg(temps, SensorKind::drive),
                                            avg(temps, SensorKind::battery), hottest};
    QVector<Summary> out;
    for (int i = 0; i < 4; ++i) {
        if (!values[i]) continue;
        const double v = *values[i];
        out.push_back({QString::fromLatin1(names[i].first),
                       QString::fromLatin1(names[i].second),
                       v,
                       heatColor(v / 100),
                       v / 110,
                       {heatColor(v / 110), heatColor(v / 110 + 0.1)},
                       fmtTemp(v)});
    }
    return out;
}

Sensors sensors(const Store& s) {
    Sensors m;
    m.summaries = summaries(s.temps());
    for (const FanInfo& f : s.fans()) {
        FanEntry e;
        e.id = f.id;
        e.rpm = f.rpm;
        e.title = QStringLiteral("Fan ") + QString::number(qint64(f.id) + 1);
        e.bar = {QString::number(whole(f.min)) + QStringLiteral(" to ") + QString::number(whole(f.max)) +
                     QStringLiteral(" RPM"),
                 f.max > 0 ? f.rpm / f.max : 0.0, pair(Theme::data(), Theme::blue()), rpm(f.rpm), false};
        m.fans.push_back(e);
    }
    for (const TempSensor& t : s.temps())
        m.temps.push_back({t.name, t.value / 110, pair(Theme::data(), Theme::data()), fmtTemp(t.value), true});
    return m;
}

// ---- Network

std::array<Chevron, 3> chevrons(bool up, bool active, double phase) {
    std::array<Chevron, 3> out;
    for (int i = 0; i < 3; ++i) {
        const double x = i / 3.0 + 0.9 * phase;
        double c = x - std::floor(x);
        if (!std::isfinite(c)) c = 0;
        const double offset = 26 * (c - 0.5);
        out[i] = {c, active ? std::sin(M_PI * c) : 0.15, up ? -offset : offset};
    }
    return out;
}

Network network(const Store& s) {
    Network m;
    m.down = fmtRate(s.rxRate());
    m.up = fmtRate(s.txRate());
    m.downActive = flowing(s.rxRate());
    m.upActive = flowing(s.txRate());
    m.rx = s.rxHist();
    m.tx = s.txHist();
    m.online = s.net().online;
    m.connection = {line(QStringLiteral("Latency"),
                         s.net().latency ? QString::asprintf("%.0f ms", *s.net().latency) : QStringLiteral("n/a")),
                    line(QStringLiteral("Downloaded"), fmtBytes(double(s.rxTotal()))),
                    line(QStringLiteral("Uploaded"), fmtBytes(double(s.txTotal())))};
    // An empty value reads "n/a" in the interface language; a real one as the machine gives it.
    auto address = [](const QString& k, const QString& v) {
        return v.isEmpty() ? line(k, QStringLiteral("n/a")) : plainLine(k, v);
    };
    m.address = {address(QStringLiteral("Interface"), s.net().iface),
                 address(QStringLiteral("Local IP"), s.net().localIP), address(QStringLiteral("DNS"), s.net().dns)};
    m.latency = s.latencyHist();
    m.procs = s.netProcs();
    m.procsMeasured = s.netProcsMeasured();
    return m;
}

QString noNetworkTraffic() { return QStringLiteral("No process is using the network right now."); }

// ---- Battery

QString timeLeft(int minutes, bool charging) {
    const int h = minutes / 60, mins = minutes - 60 * h;
    return QStringLiteral("%1h %2m ").arg(h).arg(mins) +
           (charging ? QStringLiteral("to full") : QStringLiteral("remaining"));
}

Battery battery(const Store& s, Look look) {
    Battery m;
    if (!s.battery()) return m;
    const BatterySample& b = *s.battery();
    const BatteryDetail& d = s.batt();
    m.present = true;
    m.fraction = b.percent / 100.0;
    m.charging = b.charging;
    m.percent = QString::number(b.percent) + QLatin1Char('%');
    m.state = b.charging ? QStringLiteral("Charging")
              : b.onAC   ? QStringLiteral("On AC power")
                         : QStringLiteral("On battery");
    if (b.minutes) m.time = timeLeft(*b.minutes, b.charging);
    m.health = std::min(1.0, d.health);
    m.healthColors = look == Look::flat ? QList<QColor>{Theme::data()} : pair(Theme::pink(), Theme::orange());
    m.cycles = QString::number(d.cycles);
    m.temperature = fmtTemp(d.tempC);
    m.power = QString::asprintf("%.1f W", std::fabs(d.watts));
    m.details = {line(QStringLiteral("Capacity"), QStringLiteral("%1 / %2 mAh").arg(d.maxCap).arg(d.design)),
                 line(QStringLiteral("Voltage"), QString::asprintf("%.2f V", d.voltage)),
                 line(QStringLiteral("Amperage"), QString::asprintf("%.2f A", d.amperage))};
    return m;
}

// ---- Bluetooth

QString btIcon(const QString& kind) {
    const QString k = kind.toLower();
    if (k.contains(QLatin1String("head"))) return QStringLiteral("headphones");
    if (k.contains(QLatin1String("key"))) return QStringLiteral("keyboard");
    if (k.contains(QLatin1String("mouse")) || k.contains(QLatin1String("track"))) return QStringLiteral("magicmouse");
    if (k.contains(QLatin1String("phone"))) return QStringLiteral("iphone");
    return QStringLiteral("dot.radiowaves.left.and.right");
}

QVector<Device> devices(const Store& s) {
    QVector<Device> out;
    for (const BTDevice& d : s.bt()) {
        Device v;
        v.id = d.id;
        v.name = d.name;
        // The kind is our own word for BlueZ's icon name, so it is translated; the name never is.
        v.detail = L(d.kind) + (d.connected ? L(QStringLiteral(" · Connected")) : QString());
        v.icon = btIcon(d.kind);
        v.connected = d.connected;
        if (d.battery) {
            v.battery = *d.battery / 100.0;
            v.batteryColors =
                *d.battery >= 20 ? pair(Theme::green(), Theme::lime()) : pair(Theme::red(), Theme::orange());
        }
        out.push_back(v);
    }
    return out;
}

}  // namespace PageModel
