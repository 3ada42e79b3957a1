#include "app/SelfTests.h"

#include "metrics/HIDTemps.h"
#include "metrics/MetricReader.h"
#include "metrics/SMC.h"
#include "platform/Dump.h"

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

int SelfTests::run(const QString& which) {
    if (which == QLatin1String("--selftest")) {
        readerTimings();
        return 0;
    }
    std::printf("%s: not available in this build\n", qPrintable(which));
    std::fflush(stdout);
    return 0;
}
