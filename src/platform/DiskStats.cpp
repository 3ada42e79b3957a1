#include "platform/DiskStats.h"

#include <QDir>
#include <QFileInfo>

namespace DiskStats {

QSet<QString> wholeDevices(const QString& sysBlockDir) {
    QSet<QString> out;
    const QDir dir(sysBlockDir);
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& e : entries) {
        if (QFileInfo::exists(dir.filePath(e) + "/device")) out.insert(QString(e).replace('!', '/'));
    }
    return out;
}

QVector<NamedBytes> parseDiskstatsPerDevice(const QByteArray& diskstats, const QSet<QString>& devices) {
    QVector<NamedBytes> out;
    if (devices.isEmpty()) return out;
    for (const QByteArray& line : diskstats.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // major minor name reads merged sectors ms writes merged sectors ...
        if (f.size() < 10) continue;
        const QString name = QString::fromUtf8(f[2]);
        if (!devices.contains(name)) continue;
        bool okR = false, okW = false;
        const quint64 sr = f[5].toULongLong(&okR);
        const quint64 sw = f[9].toULongLong(&okW);
        if (!okR || !okW) continue;
        out.append({name, sr * 512, sw * 512});
    }
    return out;
}

std::pair<quint64, quint64> parseDiskstats(const QByteArray& diskstats, const QSet<QString>& devices) {
    quint64 r = 0, w = 0;
    for (const NamedBytes& d : parseDiskstatsPerDevice(diskstats, devices)) {
        r += d.first;
        w += d.second;
    }
    return {r, w};
}

}  // namespace DiskStats
