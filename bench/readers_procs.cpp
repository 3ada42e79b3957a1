// Cost of the per-process readers on this machine's live /proc. The process
// list's figure of merit is CPU time per 100 processes ("per100" below, in
// seconds); the target is under 1 ms.

#include "metrics/MetricReader.h"
#include "metrics/ProcIO.h"
#include "platform/DiskStats.h"
#include "platform/KernelCounters.h"
#include "platform/ProcessList.h"
#include "platform/SocketStats.h"

#include <QFile>
#include <benchmark/benchmark.h>

namespace {

const QString fixtures = QStringLiteral(VORLA_SOURCE_DIR "/tests/platform/fixtures");

void perHundred(benchmark::State& state, qint64 processes) {
    state.counters["procs"] = static_cast<double>(processes);
    state.counters["per100"] = benchmark::Counter(static_cast<double>(processes) / 100.0,
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void BM_TopProcesses(benchmark::State& state) {
    MetricReader reader;
    qint64 n = reader.topProcesses().size();   // the first pass only sets the baseline
    for (auto _ : state) {
        const QVector<ProcInfo> list = reader.topProcesses();
        n = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    perHundred(state, n);
}
BENCHMARK(BM_TopProcesses)->Unit(benchmark::kMicrosecond);

void BM_ProcIOSample(benchmark::State& state) {
    ProcIO io;
    io.sample();
    for (auto _ : state) benchmark::DoNotOptimize(io.sample().size());
    perHundred(state, ProcessList::listPids(QStringLiteral("/proc")).size());
}
BENCHMARK(BM_ProcIOSample)->Unit(benchmark::kMicrosecond);

// This machine has no DRM device: the reader must answer without walking /proc.
void BM_GpuProcTimesNoDevice(benchmark::State& state) {
    MetricReader reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.gpuProcTimes().size());
}
BENCHMARK(BM_GpuProcTimesNoDevice)->Unit(benchmark::kMicrosecond);

// With a DRM card present every readable process's descriptors are looked at.
void BM_GpuProcTimesWalk(benchmark::State& state) {
    MetricReader reader(MetricRoots{QStringLiteral("/proc"), fixtures + "/gpu/hybrid"});
    for (auto _ : state) benchmark::DoNotOptimize(reader.gpuProcTimes().size());
    perHundred(state, ProcessList::listPids(QStringLiteral("/proc")).size());
}
BENCHMARK(BM_GpuProcTimesWalk)->Unit(benchmark::kMicrosecond);

void BM_DiskIO(benchmark::State& state) {
    MetricReader reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.diskIO().first);
}
BENCHMARK(BM_DiskIO)->Unit(benchmark::kMicrosecond);

void BM_BatteryDetail(benchmark::State& state) {
    MetricReader reader(MetricRoots{QStringLiteral("/proc"), fixtures + "/battery/charge"});
    for (auto _ : state) benchmark::DoNotOptimize(reader.batteryDetail().cycles);
}
BENCHMARK(BM_BatteryDetail)->Unit(benchmark::kMicrosecond);

// 1000 sockets' worth of the tool's output.
void BM_ParseSocketStats(benchmark::State& state) {
    QFile f(fixtures + "/netprocs/ss-tinpH-several.txt");
    f.open(QIODevice::ReadOnly);
    const QString one = QString::fromUtf8(f.readAll());
    QString text;
    for (int i = 0; i < 100; ++i) text += one;
    for (auto _ : state) benchmark::DoNotOptimize(SocketStats::parse(text).size());
}
BENCHMARK(BM_ParseSocketStats)->Unit(benchmark::kMicrosecond);

// The whole reader, including starting the tool.
void BM_NetProcsLive(benchmark::State& state) {
    if (SocketStats::toolPath().isEmpty()) {
        state.SkipWithError("no ss");
        return;
    }
    MetricReader reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.netProcs().size());
}
BENCHMARK(BM_NetProcsLive)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
