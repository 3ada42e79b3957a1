#include "platform/Dump.h"

namespace Dump {
QString of(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
QString of(int v) { return QString::number(v); }
QString of(double v) { return QString::number(v, 'g', 15); }
QString of(const QString& v) { return '"' + v + '"'; }

QString of(const CPUSample& s) {
    return QStringLiteral("CPUSample(total: %1, user: %2, system: %3, cores: %4)")
        .arg(of(s.total), of(s.user), of(s.system), of(s.cores));
}
QString of(const GPUSample& s) {
    return QStringLiteral("GPUSample(util: %1, render: %2, tiler: %3, cores: %4, model: %5)")
        .arg(of(s.util), of(s.render), of(s.tiler), of(s.cores), of(s.model));
}
QString of(const FanInfo& f) {
    return QStringLiteral("FanInfo(id: %1, rpm: %2, min: %3, max: %4)").arg(of(f.id), of(f.rpm), of(f.min), of(f.max));
}
}  // namespace Dump
