#include "app/PopupBodies.h"

#include "metrics/Format.h"
#include "metrics/Store.h"
#include "ui/PageColors.h"
#include "ui/Theme.h"

#include <QColor>
#include <algorithm>
#include <cmath>

namespace PopupModel {

namespace {

QList<QColor> pair(const QColor& a, const QColor& b) { return {a, b}; }
QList<QColor> pageList(Page page, Look look) {
    const PageColorPair c = pageColors(page, look);
    return {c[0], c[1]};
}

template <typename T, typename F>
QVector<Proc> firstProcs(const QVector<T>& list, F value) {
    QVector<Proc> out;
    const int n = std::min<int>(list.size(), procLines);
    out.reserve(n);
    for (int i = 0; i < n; ++i) out.push_back({list[i].id, list[i].name, value(list[i])});
    return out;
}

QString percentOne(double pct) { return QString::asprintf("%.1f%%", std::isfinite(pct) ? pct : 0.0); }

}  // namespace

QList<QColor> loadColors(double x, Page page, Look look) {
    if (look == Look::flat) {
        if (x > 0.9) return {Theme::bad()};
        if (x > 0.7) return {Theme::warn()};
        return {Theme::data()};
    }
    if (x > 0.9) return pair(Theme::red(), Theme::orange());
    if (x > 0.7) return pair(Theme::orange(), Theme::yellow());
    return pageList(page, look);
}

Cpu cpu(const Store& s, Look look) {
    Cpu m;
    m.total = {s.cpu().total, loadColors(s.cpu().total, Page::cpu, look), 92, QStringLiteral("Total"), std::nullopt};
    m.user = {s.cpu().user, pair(Theme::blue(), Theme::indigo()), 64, QStringLiteral("User"), std::nullopt};
    m.system = {s.cpu().system, pair(Theme::red(), Theme::orange()), 64, QStringLiteral("System"), std::nullopt};
    m.hist = s.cpuHist();
    m.load = {QStringLiteral("Load average"), QString::asprintf("%.2f", s.load().isEmpty() ? 0.0 : s.load().first())};
    if (const std::optional<double> t = s.cpuTemp()) m.temp = Line{QStringLiteral("Temperature"), fmtTemp(*t)};
    m.procs = firstProcs(s.topCPU(), [](const ProcInfo& p) { return percentOne(p.cpu); });
    return m;
}

Gpu gpu(const Store& s, Look look) {
    Gpu m;
    // Without a graphics card there is no share to show: "n/a", as for any missing figure.
    m.util = {s.gpu().util, loadColors(s.gpu().util, Page::gpu, look), 92, QStringLiteral("GPU"),
              s.gpu().found ? std::nullopt : std::optional<QString>(QStringLiteral("n/a"))};
    // A share the driver does not report reads "n/a" over an empty arc.
    auto share = [](const std::optional<double>& v, QList<QColor> colors, const QString& caption) {
        return Gauge{v.value_or(0), std::move(colors), 64, caption,
                     v ? std::nullopt : std::optional<QString>(QStringLiteral("n/a"))};
    };
    m.render = share(s.gpu().render, pair(Theme::blue(), Theme::data()), QStringLiteral("Render"));
    m.tiler = share(s.gpu().tiler, pair(Theme::mint(), Theme::green()), QStringLiteral("Tiler"));
    m.hist = s.gpuHist();
    m.cores = {QStringLiteral("Cores"), s.gpu().cores ? QString::number(*s.gpu().cores) : QStringLiteral("n/a")};
    m.procs = firstProcs(s.gpuProcs(), [](const IOProc& p) { return percentOne(p.a * 100); });
    return m;
}

Ram ram(const Store& s) {
    Ram m;
    static_cast<UsageDonut::Chart&>(m) = UsageDonut::memory(s.mem(), QStringLiteral("Compr."));
    m.hist = s.memHist();
    m.swap = {QStringLiteral("Swap"), fmtBytes(s.swap())};
    m.procs = firstProcs(s.topMem(), [](const ProcInfo& p) { return fmtBytes(p.memMB * 1048576.0); });
    return m;
}

Disk disk(const Store& s) {
    Disk m;
    static_cast<UsageDonut::Chart&>(m) = UsageDonut::disk(s.diskUsed(), s.diskTotal());
    m.read = s.diskRHist();
    m.write = s.diskWHist();
    m.procs = firstProcs(s.diskProcs(), [](const IOProc& p) { return fmtRate(p.a + p.b); });
    return m;
}

QString rpmText(double rpm) {
    // Cut towards zero; anything that is no whole number in range has no honest figure.
    if (!std::isfinite(rpm) || std::fabs(rpm) >= 9.2e18) return QStringLiteral("n/a RPM");
    return QString::number(static_cast<qint64>(std::trunc(rpm))) + QStringLiteral(" RPM");
}

Sensors sensors(const Store& s) {
    Sensors m;
    for (const FanInfo& f : s.fans()) m.fans.push_back({f.id, f.rpm, rpmText(f.rpm)});
    QVector<TempSensor> sorted = s.temps();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TempSensor& a, const TempSensor& b) { return a.value > b.value; });
    const int n = std::min<int>(sorted.size(), tempBars);
    for (int i = 0; i < n; ++i)
        m.bars.push_back({sorted[i].name, sorted[i].value / fullBarCelsius, fmtTemp(sorted[i].value)});
    return m;
}

Network network(const Store& s) {
    Network m;
    m.down = fmtRate(s.rxRate());
    m.up = fmtRate(s.txRate());
    m.rx = s.rxHist();
    m.tx = s.txHist();
    m.localIP = s.net().localIP.isEmpty() ? Line{QStringLiteral("Local IP"), QStringLiteral("n/a")}
                                          : Line{QStringLiteral("Local IP"), s.net().localIP, true};
    m.latency = {QStringLiteral("Latency"),
                 s.net().latency ? QString::asprintf("%.0f ms", *s.net().latency) : QStringLiteral("n/a")};
    m.procs = firstProcs(s.netProcs(), [](const IOProc& p) { return fmtRate(p.a + p.b); });
    return m;
}

Battery battery(const Store& s) {
    Battery m;
    if (!s.battery()) return m;
    const BatterySample& b = *s.battery();
    m.present = true;
    m.fraction = b.percent / 100.0;
    m.charging = b.charging;
    const QString state = b.charging ? QStringLiteral("Charging")
                          : b.onAC   ? QStringLiteral("AC power")
                                     : QStringLiteral("Battery");
    m.lines = {{QStringLiteral("State"), state},
               {QStringLiteral("Health"), pctText(std::min(s.batt().health, 1.0))},
               {QStringLiteral("Cycles"), QString::number(s.batt().cycles)},
               {QStringLiteral("Temperature"), fmtTemp(s.batt().tempC)},
               {QStringLiteral("Power"), QString::asprintf("%.1f W", std::fabs(s.batt().watts))}};
    return m;
}

Bluetooth bluetooth(const Store& s) {
    Bluetooth m;
    for (const BTDevice& d : s.bt()) {
        if (!d.connected) continue;
        BTRow row{d.id, d.name, std::nullopt};
        if (d.battery) row.battery = QString::number(*d.battery) + QLatin1Char('%');
        m.rows.push_back(row);
    }
    return m;
}

}  // namespace PopupModel
