#include "app/SelfTests.h"

#include "metrics/HIDTemps.h"
#include "metrics/MetricReader.h"
#include "metrics/SMC.h"
#include "platform/Defaults.h"
#include "platform/Dump.h"
#include "platform/Shell.h"
#include "power/PowerManager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>

#include <QElapsedTimer>
#include <cstdio>
#include <functional>

std::optional<QString> SelfTests::requestedSwitch(const QStringList& args) {
    for (const char* s : {"--selftest", "--selftest-dev", "--selftest-devactions", "--selftest-power"})
        if (args.contains(QLatin1String(s))) return QString::fromLatin1(s);
    return std::nullopt;
}

namespace {
void timed(const char* label, const std::function<QString()>& step) {
    QElapsedTimer clock;
    clock.start();
    const QString result = step();
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("%s %.3fs %s\n", label, seconds, qPrintable(result));
    std::fflush(stdout);
}
}  // namespace

// Times six readers on a fresh reader of their own; the store is not created.
void SelfTests::readerTimings() {
    MetricReader reader;
    timed("cpu", [&] { return Dump::of(reader.cpu()); });
    timed("gpu", [&] { return Dump::of(reader.gpu()); });
    timed("temps", [] {
        HIDTemps hid;
        return QString::number(hid.read().size());
    });
    timed("fans", [] {
        const auto smc = SMC::open();
        return smc ? Dump::of(smc->fans()) : QStringLiteral("[]");
    });
    timed("netProcs", [&] { return QString::number(reader.netProcs().size()); });
    timed("bt", [&] { return QString::number(reader.bluetooth().size()); });
}

namespace {
// Keep awake on a manager of its own, then the state readers on the stand-in's
// live output. The user's stored power keys are put back afterwards, and lid-closed
// mode is never touched.
void powerSelfTest() {
    using Settings::Key;
    const Key keys[] = {Key::PowerDuration, Key::PowerActive, Key::PowerEnd, Key::PowerStart};
    QJsonObject saved;
    for (Key k : keys) saved.insert(Settings::name(k), Defaults::shared().storedValue(Settings::name(k)));
    auto spin = [](const std::function<bool()>& done, int ms) {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    {
        PowerManager::Options options;
        options.restore = false;
        options.lidControl = false;
        PowerManager pm(options);
        pm.setDuration(60);
        pm.start();
        // The locks are asked for asynchronously: up to 2 s for them.
        spin([&] { return pm.holding || (!pm.requestPending() && pm.lockProblem); }, 2000);
        std::printf("start: holding=%d remaining=%.1f\n", pm.holding ? 1 : 0, pm.remaining.value_or(-1));
        pm.extend(1800);
        std::printf("extend: remaining=%.1f\n", pm.remaining.value_or(-1));
        pm.stop();
        spin([&] { return !pm.requestPending(); }, 2000);
        std::printf("stop: holding=%d assertions=%d\n", pm.holding ? 1 : 0, pm.assertionCount());
    }
    for (Key k : keys) {
        const QJsonValue v = saved.value(Settings::name(k));
        if (v.isUndefined()) Defaults::shared().remove(k);
        else Defaults::shared().set(k, v);
    }

    const QString pmset = QCoreApplication::applicationDirPath() + QStringLiteral("/vorla-pmset");
    constexpr int kLimitMs = 15000;
    const auto custom = PowerManager::parseCustom(shell(pmset, {QStringLiteral("-g"), QStringLiteral("custom")}, kLimitMs));
    const auto holders = PowerManager::parseHolders(shell(pmset, {QStringLiteral("-g"), QStringLiteral("assertions")}, kLimitMs));
    const QString general = shell(pmset, {QStringLiteral("-g")}, kLimitMs);
    std::printf("custom: battery sleep=%d displaysleep=%d lowpowermode=%d; ac sleep=%d displaysleep=%d lowpowermode=%d\n",
                custom.battery.sleep, custom.battery.displaySleep, custom.lowBattery ? 1 : 0, custom.ac.sleep,
                custom.ac.displaySleep, custom.lowAC ? 1 : 0);
    std::printf("holders: %d\n", int(holders.size()));
    for (const auto& h : holders)
        std::printf("  pid=%d process=%s kind=%s reason=%s\n", h.pid, qPrintable(h.process), qPrintable(h.kind),
                    qPrintable(h.reason));
    std::printf("general:\n%s", qPrintable(general));
    std::fflush(stdout);
}
}  // namespace

int SelfTests::run(const QString& which) {
    if (which == QLatin1String("--selftest")) {
        readerTimings();
        return 0;
    }
    if (which == QLatin1String("--selftest-power")) {
        powerSelfTest();
        return 0;
    }
    std::printf("%s: not available in this build\n", qPrintable(which));
    std::fflush(stdout);
    return 0;
}
