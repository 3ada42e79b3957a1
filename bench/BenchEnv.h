#pragma once
// The environment every benchmark and render tool runs in: no display, no
// system polling, and a throw-away settings folder so nothing touches the
// user's own settings.

#include <QByteArray>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

class BenchEnv {
public:
    BenchEnv() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("VORLA_NO_SYSTEM_POLL", "1");
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    }

private:
    QTemporaryDir m_config;
};

// Runs the registered benchmarks; the caller has created its application object.
inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
