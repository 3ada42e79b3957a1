// Cost of the per-process readers on this machine's live /proc. The process
// list's figure of merit is CPU time per 100 processes ("per100" below, in
// seconds); the target is under 1 ms. A sample of per-process network traffic
// stays under 5 ms at 400 processes.

#include "metrics/MetricReader.h"
#include "metrics/ProcIO.h"
#include "platform/DiskStats.h"
#include "platform/KernelCounters.h"
#include "platform/ProcessList.h"
#include "platform/SockDiag.h"

#include <QFile>
#include <benchmark/benchmark.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const QString fixtures = QStringLiteral(VORLA_SOURCE_DIR "/tests/platform/fixtures");

void perHundred(benchmark::State& state, qint64 processes) {
    state.counters["procs"] = static_cast<double>(processes);
    state.counters["per100"] =
        benchmark::Counter(static_cast<double>(processes) / 100.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TopProcesses(benchmark::State& state) {
    MetricReader reader;
    qint64 n = reader.topProcesses().size();  // the first pass only sets the baseline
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

// Processes that only sleep, holding no socket, beside the machine's own: the
// per-process network reader's cost must grow no faster with them than a
// process monitor's does. They die with the benchmark.
class Sleepers {
public:
    explicit Sleepers(int n) {
        for (int i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (int fd = 3; fd < 1024; ++fd) ::close(fd);
                ::pause();
                ::_exit(0);
            }
            if (pid > 0) m_pids.push_back(pid);
        }
    }
    ~Sleepers() {
        for (const pid_t pid : m_pids) ::kill(pid, SIGKILL);
        for (const pid_t pid : m_pids) ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> m_pids;
};

// The kernel's socket table alone.
void BM_SockDiagTable(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(SockDiag::read().size());
}
BENCHMARK(BM_SockDiagTable)->Unit(benchmark::kMicrosecond);

// A sample of the running store: the table, and the holders as the last
// sample left them. Argument: sleeping processes added.
void BM_NetProcsLive(benchmark::State& state) {
    const Sleepers extra(int(state.range(0)));
    MetricReader reader;
    reader.netProcs();  // the first walks every process once
    for (auto _ : state) benchmark::DoNotOptimize(reader.netProcs().size());
    perHundred(state, ProcessList::listPids(QStringLiteral("/proc")).size());
}
BENCHMARK(BM_NetProcsLive)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(400)->Arg(2000);

// The first sample after start, which walks every readable process's descriptors.
void BM_NetProcsFirst(benchmark::State& state) {
    const Sleepers extra(int(state.range(0)));
    for (auto _ : state) {
        MetricReader reader;
        benchmark::DoNotOptimize(reader.netProcs().size());
    }
    perHundred(state, ProcessList::listPids(QStringLiteral("/proc")).size());
}
BENCHMARK(BM_NetProcsFirst)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(400);

}  // namespace

BENCHMARK_MAIN();
