#include "platform/Hwmon.h"

#include "platform/KernelCounters.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace Hwmon {

namespace {

QString readLine(const QString& path) { return QString::fromUtf8(KernelCounters::readFile(path, 4096)).trimmed(); }

std::optional<qint64> readInteger(const QString& path) { return parseInteger(KernelCounters::readFile(path, 4096)); }

// Directory entries "<prefix>N" sorted by N, so that hwmon10 follows hwmon9.
QStringList numberedEntries(const QString& dir, const QString& prefix) {
    QStringList names;
    for (const QString& e : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        bool ok = false;
        if (e.startsWith(prefix)) e.mid(prefix.size()).toInt(&ok);
        if (ok) names.push_back(e);
    }
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        return a.mid(prefix.size()).toInt() < b.mid(prefix.size()).toInt();
    });
    return names;
}

bool isCpuDieType(const QString& normalized) {
    static const QSet<QString> names = {QStringLiteral("coretemp"), QStringLiteral("k10temp"),
                                        QStringLiteral("zenpower"), QStringLiteral("cpu_thermal"),
                                        QStringLiteral("x86_pkg_temp")};
    // ARM boards name their per-cluster zones "cpu0-thermal", "cpu-big0-thermal", ...
    return names.contains(normalized) || normalized.startsWith(QLatin1String("cpu"));
}

// hwmon turns a thermal zone's "-" into "_" when it registers the zone as a
// chip; compare in that form.
QString normalizedType(const QString& type) {
    QString t = type;
    t.replace(QLatin1Char('-'), QLatin1Char('_'));
    return t;
}

QString withSuffix(const QString& base, const QString& label, int index, int unlabelledCount) {
    if (!label.isEmpty()) return base + QLatin1Char(' ') + label;
    if (unlabelledCount > 1) return base + QLatin1Char(' ') + QString::number(index);
    return base;
}

}  // namespace

std::optional<qint64> parseInteger(const QByteArray& text) {
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

QVector<Chip> chips(const QString& sysRoot) {
    const QString base = sysRoot + QStringLiteral("/class/hwmon");
    QVector<Chip> out;
    for (const QString& e : numberedEntries(base, QStringLiteral("hwmon"))) {
        Chip c;
        c.dir = base + QLatin1Char('/') + e;
        c.attrDir = c.dir;
        if (!QFileInfo::exists(c.dir + QStringLiteral("/name")) &&
            QFileInfo::exists(c.dir + QStringLiteral("/device/name")))
            c.attrDir = c.dir + QStringLiteral("/device");
        c.name = readLine(c.attrDir + QStringLiteral("/name"));
        const QFileInfo device(c.dir + QStringLiteral("/device"));
        if (device.exists()) {
            const QString target = device.isSymLink() ? device.symLinkTarget() : device.canonicalFilePath();
            c.deviceName = QFileInfo(target).fileName();
            c.deviceType = readLine(c.dir + QStringLiteral("/device/type"));
        }
        out.push_back(c);
    }
    return out;
}

QVector<int> channels(const QString& attrDir, const QString& prefix) {
    static const QRegularExpression pattern(QStringLiteral("^([a-z]+)(\\d+)_input$"));
    QVector<int> out;
    for (const QString& e : QDir(attrDir).entryList(QDir::Files | QDir::System)) {
        const auto m = pattern.match(e);
        if (m.hasMatch() && m.captured(1) == prefix) out.push_back(m.captured(2).toInt());
    }
    std::sort(out.begin(), out.end());
    return out;
}

QVector<FanInfo> readFans(const QString& sysRoot) {
    QVector<FanInfo> out;
    for (const Chip& chip : chips(sysRoot)) {
        for (int n : channels(chip.attrDir, QStringLiteral("fan"))) {
            const QString stem = chip.attrDir + QStringLiteral("/fan") + QString::number(n);
            FanInfo f;
            f.id = int(out.size());
            f.rpm = double(readInteger(stem + QStringLiteral("_input")).value_or(0));
            f.min = double(readInteger(stem + QStringLiteral("_min")).value_or(0));
            f.max = double(readInteger(stem + QStringLiteral("_max")).value_or(0));
            out.push_back(f);
        }
    }
    return out;
}

ChipKind classify(const Chip& chip) {
    if (isCpuDieType(normalizedType(chip.name))) return ChipKind::CpuDie;
    if (chip.name == QLatin1String("nvme")) return ChipKind::Nvme;
    static const QRegularExpression battery(QStringLiteral("^BAT\\d*$"));
    if (chip.deviceType == QLatin1String("Battery") || battery.match(chip.name).hasMatch()) return ChipKind::Battery;
    return ChipKind::Other;
}

QString sensorName(const Chip& chip, const QString& label, int index, int unlabelledCount) {
    switch (classify(chip)) {
    case ChipKind::CpuDie:
        // k10temp and zenpower already call their die reading "Tdie".
        if (label.contains(QLatin1String("tdie"), Qt::CaseInsensitive)) return QStringLiteral("CPU ") + label;
        return withSuffix(QStringLiteral("CPU tdie"), label, index, unlabelledCount);
    case ChipKind::Nvme: {
        // Several drives all label their channels "Composite", "Sensor 1"...
        QString base = QStringLiteral("NAND");
        if (chip.deviceName.startsWith(QLatin1String("nvme"))) base += QLatin1Char(' ') + chip.deviceName;
        return withSuffix(base, label, index, unlabelledCount);
    }
    case ChipKind::Battery: return withSuffix(QStringLiteral("Battery gas gauge"), label, index, unlabelledCount);
    case ChipKind::Other: break;
    }
    return withSuffix(chip.name.isEmpty() ? QStringLiteral("Sensor") : chip.name, label, index, unlabelledCount);
}

QString zoneName(const QString& type) {
    const QString t = normalizedType(type);
    if (t == QLatin1String("x86_pkg_temp")) return QStringLiteral("CPU tdie Package");
    if (t == QLatin1String("cpu_thermal")) return QStringLiteral("CPU tdie");
    if (isCpuDieType(t)) return QStringLiteral("CPU tdie ") + type;
    return type.isEmpty() ? QStringLiteral("Thermal zone") : type;
}

namespace {
// A sensor outside the known chips that its driver names after the CPU.
SensorKind otherKind(const QString& name) {
    return name.contains(QLatin1String("cpu"), Qt::CaseInsensitive) ? SensorKind::cpuBoard : SensorKind::other;
}
}  // namespace

SensorKind sensorKind(const Chip& chip, const QString& name) {
    switch (classify(chip)) {
    case ChipKind::CpuDie: return SensorKind::cpuDie;
    case ChipKind::Nvme: return SensorKind::drive;
    case ChipKind::Battery: return SensorKind::battery;
    case ChipKind::Other: break;
    }
    return otherKind(name);
}

SensorKind zoneKind(const QString& type) {
    const QString t = normalizedType(type);
    if (t == QLatin1String("x86_pkg_temp") || isCpuDieType(t)) return SensorKind::cpuDie;
    return otherKind(type);
}

QVector<Reading> readTemperatureReadings(const QString& sysRoot) {
    QVector<Reading> out;
    QSet<QString> chipNames;
    bool haveCoretemp = false;
    for (const Chip& chip : chips(sysRoot)) {
        chipNames.insert(chip.name);
        haveCoretemp = haveCoretemp || chip.name == QLatin1String("coretemp");

        struct Channel {
            int n;
            QString label;
        };
        QVector<Channel> chans;
        int unlabelled = 0;
        bool hasTdie = false;
        for (int n : channels(chip.attrDir, QStringLiteral("temp"))) {
            const QString label = readLine(chip.attrDir + QStringLiteral("/temp%1_label").arg(n));
            if (label.isEmpty()) ++unlabelled;
            hasTdie = hasTdie || label.compare(QLatin1String("Tdie"), Qt::CaseInsensitive) == 0;
            chans.push_back({n, label});
        }
        const bool cpuDie = classify(chip) == ChipKind::CpuDie;
        for (const Channel& ch : chans) {
            if (cpuDie && hasTdie && ch.label.compare(QLatin1String("Tctl"), Qt::CaseInsensitive) == 0) continue;
            const auto milli = readInteger(chip.attrDir + QStringLiteral("/temp%1_input").arg(ch.n));
            if (!milli) continue;
            const QString name = sensorName(chip, ch.label, ch.n, unlabelled);
            out.push_back({name, double(*milli) / 1000.0, sensorKind(chip, name)});
        }
    }

    const QString thermal = sysRoot + QStringLiteral("/class/thermal");
    for (const QString& e : numberedEntries(thermal, QStringLiteral("thermal_zone"))) {
        const QString zone = thermal + QLatin1Char('/') + e;
        const QString type = readLine(zone + QStringLiteral("/type"));
        const QString t = normalizedType(type);
        // Zones registered with hwmon were read above under the same name.
        if (chipNames.contains(t)) continue;
        // The package zone repeats coretemp's "Package id" reading.
        if (t == QLatin1String("x86_pkg_temp") && haveCoretemp) continue;
        const auto milli = readInteger(zone + QStringLiteral("/temp"));
        if (!milli) continue;
        out.push_back({zoneName(type), double(*milli) / 1000.0, zoneKind(type)});
    }
    return out;
}

QVector<TempSensor> averageByName(const QVector<Reading>& readings) {
    struct Sum {
        double celsius = 0;
        int count = 0;
        SensorKind kind = SensorKind::other;
    };
    QMap<QString, Sum> byName;  // QMap keeps names in ascending order
    for (const Reading& r : readings) {
        if (!(r.celsius > 0 && r.celsius < 150)) continue;
        auto it = byName.find(r.name);
        if (it == byName.end()) it = byName.insert(r.name, Sum{0, 0, r.kind});
        it->celsius += r.celsius;
        it->count += 1;
    }
    QVector<TempSensor> out;
    out.reserve(byName.size());
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        out.push_back(TempSensor{it.key(), it->celsius / it->count, it->kind});
    return out;
}

}  // namespace Hwmon
