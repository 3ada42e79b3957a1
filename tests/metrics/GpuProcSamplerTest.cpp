#include "metrics/GpuProcSampler.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

using DrmGpu::ProcTime;
using Times = QHash<qint32, ProcTime>;

namespace {

struct Share {
    qint32 pid;
    double a;
};

void expectShares(const QVector<IOProc>& rows, const std::vector<Share>& expected, const char* what) {
    ASSERT_EQ(rows.size(), qsizetype(expected.size())) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rows[i].id, expected[i].pid) << what << " row " << i;
        EXPECT_DOUBLE_EQ(rows[i].a, expected[i].a) << what << " row " << i;
        EXPECT_EQ(rows[i].b, 0) << what << " row " << i;
    }
}

constexpr quint64 s = 1000000000ull;  // one second in nanoseconds

}  // namespace

TEST(GpuProcSampler, SharesOverOneInterval) {
    struct Case {
        const char* what;
        Times before, after;
        double seconds;
        std::vector<Share> expected;
    };
    const Case cases[] = {
        {"time used over the interval",
         {{100, {"Xorg", 10 * s, {"p/42"}}}},
         {{100, {"Xorg", 10 * s + s / 2, {"p/42"}}}},
         2,
         {{100, 0.25}}},
        // The first holder of a shared client exits; the next one is credited
        // with the client's whole accumulated time in one go.
        {"the first holder of a shared client exits",
         {{100, {"Xorg", 1800 * s, {"p/42"}}}, {200, {"child", 3 * s, {"p/43"}}}},
         {{200, {"child", 1800 * s + 3 * s + s / 10, {"p/42", "p/43"}}}},
         1,
         {{200, 0}}},
        {"a client closed: the set changed too",
         {{200, {"child", 50 * s, {"p/42", "p/43"}}}},
         {{200, {"child", 8 * s, {"p/43"}}}},
         1,
         {{200, 0}}},
        {"a process seen for the first time", {}, {{300, {"game", 99 * s, {"p/7"}}}}, 1, {{300, 0}}},
        {"a reused pid whose counter went back",
         {{400, {"a", 9 * s, {"p/1"}}}},
         {{400, {"b", 2 * s, {"p/1"}}}},
         1,
         {{400, 0}}},
        {"engines side by side never show above the whole interval",
         {{500, {"render", 0, {"p/9"}}}},
         {{500, {"render", 3 * s, {"p/9"}}}},
         1,
         {{500, 1}}},
        {"no time passed", {{600, {"x", 0, {"p/5"}}}}, {{600, {"x", s, {"p/5"}}}}, 0, {{600, 0}}},
        {"a clock set back", {{600, {"x", 0, {"p/5"}}}}, {{600, {"x", s, {"p/5"}}}}, -1, {{600, 0}}},
        {"every process, largest first, ties in pid order",
         {{1, {"a", 0, {"c1"}}}, {2, {"b", 0, {"c2"}}}, {3, {"c", 0, {"c3"}}}, {4, {"d", 0, {"c4"}}}},
         {{4, {"d", s / 10, {"c4"}}},
          {3, {"c", 0, {"c3"}}},
          {2, {"b", s / 2, {"c2"}}},
          {1, {"a", s / 10, {"c1"}}},
          {9, {"new", s, {"c9"}}}},
         1,
         {{2, 0.5}, {1, 0.1}, {4, 0.1}, {3, 0}, {9, 0}}},
    };
    for (const Case& c : cases) {
        GpuProcSampler sampler;
        EXPECT_FALSE(sampler.sample(c.before, 50).has_value()) << c.what;
        const auto rows = sampler.sample(c.after, 50 + c.seconds);
        ASSERT_TRUE(rows.has_value()) << c.what;
        expectShares(*rows, c.expected, c.what);
        for (const IOProc& r : *rows) EXPECT_EQ(r.name, c.after.value(r.id).name) << c.what;
    }
}

TEST(GpuProcSampler, InheritedClientCountsFromTheNextInterval) {
    GpuProcSampler sampler;
    EXPECT_FALSE(sampler.sample({{100, {"Xorg", 1800 * s, {"p/42"}}}, {200, {"child", 0, {"p/43"}}}}, 0));
    expectShares(*sampler.sample({{200, {"child", 1800 * s, {"p/42", "p/43"}}}}, 1), {{200, 0}}, "handover");
    expectShares(*sampler.sample({{200, {"child", 1800 * s + s / 4, {"p/42", "p/43"}}}}, 2), {{200, 0.25}},
                 "the interval after");

    sampler.reset();
    EXPECT_FALSE(sampler.sample({{200, {"child", 1900 * s, {"p/42", "p/43"}}}}, 3).has_value());
    expectShares(*sampler.sample({{200, {"child", 1900 * s + s / 2, {"p/42", "p/43"}}}}, 4), {{200, 0.5}},
                 "after reset");
}

TEST(GpuProcSampler, NeverPublishesNonFiniteShares) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double t : {nan, inf, -inf}) {
        GpuProcSampler sampler;
        sampler.sample({{1, {"x", 0, {"c"}}}}, 0);
        const auto rows = sampler.sample({{1, {"x", s, {"c"}}}}, t);
        ASSERT_TRUE(rows.has_value());
        ASSERT_EQ(rows->size(), 1);
        EXPECT_TRUE(std::isfinite(rows->at(0).a)) << t;
        EXPECT_GE(rows->at(0).a, 0) << t;
        EXPECT_LE(rows->at(0).a, 1) << t;
    }
}
