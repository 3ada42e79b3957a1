// Cost of one developer-mode scan (sample the user's processes, then group
// them) on this machine's live /proc. The figure of merit is CPU time per 100
// processes looked at ("per100", in seconds); the target is under 1.5 ms.

#include "BenchEnv.h"

#include "devmode/DevSampler.h"
#include "platform/DesktopEntries.h"
#include "platform/ProcessList.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

void perHundred(benchmark::State& state, qint64 processes) {
    state.counters["procs"] = static_cast<double>(processes);
    state.counters["per100"] =
        benchmark::Counter(static_cast<double>(processes) / 100.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every process in /proc counts: the others' are looked at too, if only to be left out.
void BM_DevScan(benchmark::State& state) {
    DevSampler sampler;
    const auto apps = DesktopEntries::load();
    sampler.procs();  // the baseline
    qint64 n = 0;
    for (auto _ : state) {
        const auto items = DevSampler::group(sampler.procs(), apps.get());
        benchmark::DoNotOptimize(items);
    }
    n = ProcessList::listPids(QStringLiteral("/proc")).size();
    perHundred(state, n);
}
BENCHMARK(BM_DevScan)->Unit(benchmark::kMicrosecond);

// The index of desktop entries is built once and again when its folders change.
void BM_DesktopEntriesLoad(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(DesktopEntries::load());
}
BENCHMARK(BM_DesktopEntriesLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    BenchEnv env;
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
