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

std::pair<quint64, quint64> parseDiskstats(const QByteArray& diskstats, const QSet<QString>& devices) {
    quint64 r = 0, w = 0;
    if (devices.isEmpty()) return {r, w};
    for (const QByteArray& line : diskstats.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // major minor name reads merged sectors ms writes merged sectors ...
        if (f.size() < 10) continue;
        if (!devices.contains(QString::fromUtf8(f[2]))) continue;
        bool okR = false, okW = false;
        const quint64 sr = f[5].toULongLong(&okR);
        const quint64 sw = f[9].toULongLong(&okW);
        if (!okR || !okW) continue;
        r += sr * 512;
        w += sw * 512;
    }
    return {r, w};
}

}  // namespace DiskStats
