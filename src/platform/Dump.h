#pragma once
// Generic text form of the value records for console diagnostics:
// TypeName(field: value, ...), lists in brackets, texts in double quotes,
// optionals as Optional(value) or nil.

#include "platform/Records.h"

#include <QString>
#include <QVector>
#include <optional>

namespace Dump {
QString of(bool v);
QString of(int v);
QString of(double v);
QString of(const QString& v);  // quoted
QString of(const CPUSample& s);
QString of(const GPUSample& s);
QString of(const FanInfo& f);
template <typename T>
QString of(const std::optional<T>& v) {
    return v ? QStringLiteral("Optional(%1)").arg(of(*v)) : QStringLiteral("nil");
}
template <typename T>
QString of(const QVector<T>& list) {
    QStringList parts;
    for (const auto& x : list) parts << of(x);
    return '[' + parts.join(QStringLiteral(", ")) + ']';
}
}  // namespace Dump
