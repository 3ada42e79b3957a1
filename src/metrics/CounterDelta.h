#pragma once
// Cumulative counters turned into differences and rates. A counter that went
// down (an interface or disk that went away, a 32-bit counter that wrapped, a
// reused process id) gives no difference this time and its reading becomes
// the fresh baseline; it is never read as a wrapped 64-bit difference.

#include <QtGlobal>
#include <array>
#include <cstddef>
#include <optional>

// cur − prev, or none when the counter went down. Byte counts that a tool
// prints may arrive as doubles; the rule is the same.
template <typename T>
std::optional<T> counterDelta(T prev, T cur) {
    if (cur < prev) return std::nullopt;
    return cur - prev;
}

// Rates per second of a fixed set of counters read together (received and
// sent bytes, read and written bytes).
template <std::size_t N>
class CounterRates {
public:
    using Counters = std::array<quint64, N>;
    using Rates = std::array<double, N>;

    // The rates since the previous reading; none for the first reading, when
    // no time has passed, or when any of the counters went down. The reading
    // becomes the baseline in every case.
    std::optional<Rates> update(const Counters& cur, double t) {
        std::optional<Rates> out;
        if (m_base && t - m_t > 0) {
            Rates r{};
            bool ok = true;
            for (std::size_t i = 0; i < N && ok; ++i) {
                const auto d = counterDelta((*m_base)[i], cur[i]);
                ok = d.has_value();
                if (ok) r[i] = static_cast<double>(*d) / (t - m_t);
            }
            if (ok) out = r;
        }
        m_base = cur;
        m_t = t;
        return out;
    }

    void reset() { m_base.reset(); }
    bool hasBaseline() const { return m_base.has_value(); }

private:
    std::optional<Counters> m_base;
    double m_t = 0;
};
