#include "platform/RootVolume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace RootVolume {
namespace {

QString readTrimmed(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

// The path a /dev name stands for under devRoot ("/dev/vda1" -> devRoot/vda1).
QString underDev(const QString& source, const QString& devRoot) {
    if (!source.startsWith(QLatin1String("/dev/"))) return {};
    return devRoot + source.mid(4);
}

// Mountinfo escapes space, tab, newline and backslash as octal.
QString unescapeOctal(const QString& field) {
    QString out;
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == QLatin1Char('\\') && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += QChar(code);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

}  // namespace

Mount parseMountInfo(const QString& mountinfo) {
    Mount found;
    for (const QString& line : mountinfo.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() < 7 || unescapeOctal(f[4]) != QLatin1String("/")) continue;
        const int dash = f.indexOf(QStringLiteral("-"), 6);
        if (dash < 0 || dash + 2 >= f.size()) continue;
        found = Mount{f[2], unescapeOctal(f[dash + 2]), f[dash + 1]};
    }
    return found;
}

QString decodeLabel(const QString& escaped) {
    QString out;
    for (int i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == QLatin1Char('\\') && i + 3 < escaped.size() && escaped[i + 1] == QLatin1Char('x')) {
            bool ok = false;
            const int code = escaped.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out += QChar(code);
                i += 3;
                continue;
            }
        }
        out += escaped[i];
    }
    return out;
}

QString volumeName(const Mount& mount, const QString& sysRoot, const QString& devRoot) {
    const QString device = underDev(mount.source, devRoot);
    if (!device.isEmpty()) {
        const QString target = QFileInfo(device).canonicalFilePath();
        const QDir labels(devRoot + QStringLiteral("/disk/by-label"));
        for (const QFileInfo& link : labels.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            if (!target.isEmpty() && link.canonicalFilePath() == target) {
                const QString label = decodeLabel(link.fileName()).trimmed();
                if (!label.isEmpty()) return label;
            }
        }
    }
    if (!mount.majorMinor.isEmpty()) {
        // A partition's own folder has no model; the whole disk above it does.
        QString block = QFileInfo(sysRoot + QStringLiteral("/dev/block/") + mount.majorMinor).canonicalFilePath();
        if (!block.isEmpty() && QFileInfo::exists(block + QStringLiteral("/partition")))
            block = QFileInfo(block).absolutePath();
        if (!block.isEmpty()) {
            const QString model = readTrimmed(block + QStringLiteral("/device/model"));
            if (!model.isEmpty()) return model;
            const QString mapped = readTrimmed(block + QStringLiteral("/dm/name"));
            if (!mapped.isEmpty()) return mapped;
        }
    }
    if (mount.source.startsWith(QLatin1String("/dev/"))) return QFileInfo(mount.source).fileName();
    return mount.source.isEmpty() ? mount.fsType : mount.source;
}

const Mount& rootMount() {
    static const Mount mount = parseMountInfo(readTrimmed(QStringLiteral("/proc/self/mountinfo")));
    return mount;
}

QString name() {
    static const QString shown = volumeName(rootMount(), QStringLiteral("/sys"), QStringLiteral("/dev"));
    return shown;
}

QString fsType() { return rootMount().fsType; }

}  // namespace RootVolume
