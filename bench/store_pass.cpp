// One sampling pass on the live machine, without the background tasks.
#include "BenchEnv.h"
#include "StoreTestAccess.h"
#include "metrics/Store.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {
void runPasses(benchmark::State& state, Need needs) {
    Store store(Defaults::shared());
    store.setNeeds(needs, "bench");
    for (auto _ : state) store.update();
    store.setNeeds(Need(), "bench");
}
}  // namespace

// cpu | mem | disk | netRate | battery
static void BM_PassKernelCounters(benchmark::State& state) {
    runPasses(state, Metric::Cpu | Metric::Mem | Metric::Disk | Metric::NetRate | Metric::Battery);
}
BENCHMARK(BM_PassKernelCounters)->Unit(benchmark::kMicrosecond);

// The remote needs (4479) without their background tasks (process list, network
// information), with temperatures read on every pass.
static void BM_PassRemoteNeeds(benchmark::State& state) {
    runPasses(state, (remoteNeed & ~Need(Metric::Procs | Metric::NetInfo)) | Metric::TempsLive);
}
BENCHMARK(BM_PassRemoteNeeds)->Unit(benchmark::kMicrosecond);

static void BM_MetricsDocument(benchmark::State& state) {
    Store store(Defaults::shared());
    for (int i = 0; i < 400; ++i)
        StoreTestAccess(store).procs.push_back(ProcInfo{i, QString("process-%1").arg(i), i * 0.1, i * 3.0});
    for (auto _ : state) benchmark::DoNotOptimize(store.snapshot());
}
BENCHMARK(BM_MetricsDocument)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    BenchEnv env;
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
