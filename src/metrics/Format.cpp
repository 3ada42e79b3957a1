#include "metrics/Format.h"

#include "platform/Defaults.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace {
// Values that are not finite, or do not fit a signed 64-bit count, format as 0
// rather than overflowing the conversion.
qint64 toCount(double v) {
    if (!std::isfinite(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<qint64>::max();
    if (v <= -9.2e18) return std::numeric_limits<qint64>::min() + 1;
    return static_cast<qint64>(v);  // truncation toward zero
}

qint64 ceilCount(double v) {
    if (!std::isfinite(v)) return 0;
    const double c = std::ceil(v);
    if (c >= 9.2e18) return std::numeric_limits<qint64>::max() / 2;
    if (c <= -9.2e18) return std::numeric_limits<qint64>::min() / 2;
    return static_cast<qint64>(c);
}
}  // namespace

// Adaptive precision as people expect from a file browser: whole kilobytes,
// one decimal for megabytes, two from gigabytes on, trailing zeros dropped.
QString formatByteCount(qint64 bytes, int base) {
    if (bytes == 0) return QStringLiteral("Zero KB");
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const bool negative = bytes < 0;
    const double mag = std::fabs(static_cast<double>(bytes));
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    if (mag < base) {
        const QString n = en.toString(static_cast<qint64>(mag));
        return QString("%1%2 %3").arg(negative ? "-" : "", n, mag == 1 ? "byte" : "bytes");
    }
    double value = mag / base;
    int unit = 0;
    while (unit < 5) {
        // Move up a unit once rounding at this unit's precision would reach the base.
        const double scale = std::pow(10.0, decimals[unit]);
        if (std::round(value * scale) / scale < base) break;
        value /= base;
        ++unit;
    }
    QString text = en.toString(value, 'f', decimals[unit]);
    if (decimals[unit] > 0) {
        while (text.endsWith('0')) text.chop(1);
        if (text.endsWith('.')) text.chop(1);
    }
    return QString("%1%2 %3").arg(negative ? "-" : "", text, units[unit]);
}

QString fmtBytes(double bytes) { return formatByteCount(toCount(bytes), 1024); }

QString fmtRate(double bytesPerSec) {
    const double v = (std::isfinite(bytesPerSec) && bytesPerSec > 0) ? bytesPerSec : 0;
    return formatByteCount(toCount(v), 1000) + "/s";
}

QString fmtTemp(double celsius) {
    if (Defaults::shared().text(Settings::Key::TempUnit) == QLatin1String("F"))
        return QString::asprintf("%.0f\u00B0F", celsius * 9.0 / 5.0 + 32.0);
    return QString::asprintf("%.0f\u00B0C", celsius);
}

QString fmtUptime(double seconds) {
    const qint64 s = toCount(seconds);
    if (s < 86400) {
        const qint64 h = s / 3600, m = (s % 3600) / 60;
        return QString("%1 hour%2, %3 min").arg(h).arg(h == 1 ? "" : "s").arg(m);
    }
    const qint64 d = s / 86400, h = (s % 86400) / 3600;
    return QString("%1 day%2, %3 hour%4").arg(d).arg(d == 1 ? "" : "s").arg(h).arg(h == 1 ? "" : "s");
}

QString fmtShort(double seconds) {
    const qint64 s = ceilCount(seconds);
    if (s < 3600) return QString("%1m").arg(std::max<qint64>(1, (s % 3600) / 60));
    return QString("%1h %2m").arg(s / 3600).arg((s % 3600) / 60);
}

QString fmtCountdown(double seconds) {
    const qint64 s = ceilCount(seconds);
    if (s < 3600)
        return QString::asprintf("%02lld:%02lld", static_cast<long long>((s % 3600) / 60),
                                 static_cast<long long>(s % 60));
    return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                             static_cast<long long>((s % 3600) / 60), static_cast<long long>(s % 60));
}

QString fmtMinutes(int minutes) {
    if (minutes == 0) return QStringLiteral("Never");
    if (minutes <= 59) return QString("%1 min").arg(minutes);
    if (minutes % 60 != 0) return QString("%1 h %2 m").arg(minutes / 60).arg(minutes % 60);
    return QString("%1 h").arg(minutes / 60);
}

QString fmtCount(qint64 n, QStringView one, QStringView many) {
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many).toString();
}
