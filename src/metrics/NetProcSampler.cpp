#include "metrics/NetProcSampler.h"

#include "metrics/CounterDelta.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

double counterValue(double v) { return std::isfinite(v) && v > 0 ? v : 0; }

}  // namespace

void NetProcSampler::reset() {
    m_base.clear();
    m_haveBase = false;
}

std::optional<QVector<IOProc>> NetProcSampler::sample(const QVector<SocketStats::Socket>& sockets, double t) {
    QHash<quint64, Counters> current;
    current.reserve(sockets.size());
    for (const SocketStats::Socket& s : sockets)
        if (s.inode != 0 && !current.contains(s.inode))
            current.insert(s.inode, {counterValue(s.received), counterValue(s.sent)});

    std::optional<QVector<IOProc>> result;
    if (m_haveBase) {
        const double dt = std::max(0.1, t - m_t0);
        // Names in first-seen order, so equal rates keep the table's order.
        QVector<QString> order;
        QHash<QString, Counters> sums;
        QSet<quint64> counted;
        for (const SocketStats::Socket& s : sockets) {
            if (s.inode == 0 || counted.contains(s.inode)) continue;
            counted.insert(s.inode);
            // A socket that opened since the last table carried all of its
            // bytes, its counters having started at zero.
            double rx = counterValue(s.received), tx = counterValue(s.sent);
            const auto base = m_base.constFind(s.inode);
            if (base != m_base.constEnd()) {
                // Counters below their baseline mean another socket reused the
                // inode: nothing we can tell was carried, and this reading
                // becomes the new baseline.
                const auto drx = counterDelta(base->received, rx);
                const auto dtx = counterDelta(base->sent, tx);
                rx = drx && dtx ? *drx : 0;
                tx = drx && dtx ? *dtx : 0;
            }
            for (const QString& name : s.names) {
                auto it = sums.find(name);
                if (it == sums.end()) {
                    order.push_back(name);
                    it = sums.insert(name, {});
                }
                it->received += rx;
                it->sent += tx;
            }
        }
        QVector<IOProc> rows;
        for (const QString& name : order) {
            const Counters& c = sums[name];
            const double a = c.received / dt, b = c.sent / dt;
            if (a + b > 0) rows.push_back(IOProc{static_cast<qint32>(qHash(name) & 0xffffffffu), name, a, b});
        }
        std::stable_sort(rows.begin(), rows.end(),
                         [](const IOProc& x, const IOProc& y) { return x.a + x.b > y.a + y.b; });
        if (rows.size() > maxRows) rows.resize(maxRows);
        result = rows;
    }
    m_base = std::move(current);
    m_t0 = t;
    m_haveBase = true;
    return result;
}
