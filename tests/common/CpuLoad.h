#pragma once
// Busy threads that keep every core of the machine loaded while they live,
// so a test or benchmark sees what a busy machine does to the programs it
// talks to. `perCore` threads per core (1: load nproc, 2: load 2 x nproc).

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

class CpuLoad {
public:
    explicit CpuLoad(int perCore = 1) {
        const int n = std::max(1, int(std::thread::hardware_concurrency())) * std::max(perCore, 0);
        for (int i = 0; i < n; ++i)
            m_threads.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!m_stop.load(std::memory_order_relaxed)) spin = spin * 33 + 1;
            });
    }
    ~CpuLoad() {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;
    int threads() const { return int(m_threads.size()); }

private:
    std::atomic<bool> m_stop = false;
    std::vector<std::thread> m_threads;
};
