#include "platform/DrmGpu.h"

#include "platform/KernelCounters.h"
#include "platform/ProcessList.h"

#include <QDir>
#include <QSet>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace DrmGpu {

namespace {

QString readLine(const QString& path) { return QString::fromUtf8(KernelCounters::readFile(path, 4096)).trimmed(); }

bool isCardName(const QString& name, int* number = nullptr) {
    if (!name.startsWith(QLatin1String("card")) || name.size() == 4) return false;
    bool ok = false;
    const int n = name.mid(4).toInt(&ok);
    if (!ok || n < 0) return false;
    if (number) *number = n;
    return true;
}

QString vendorName(uint id) {
    switch (id) {
    case 0x1002: return QStringLiteral("AMD");
    case 0x8086: return QStringLiteral("Intel");
    case 0x10de: return QStringLiteral("NVIDIA");
    case 0x1a03: return QStringLiteral("ASPEED");
    case 0x1af4: return QStringLiteral("Virtio");
    case 0x15ad: return QStringLiteral("VMware");
    case 0x1234: return QStringLiteral("QEMU");
    case 0x5143: return QStringLiteral("Qualcomm");
    default: return {};
    }
}

}  // namespace

QStringList cards(const QString& drmClassDir) {
    QVector<std::pair<int, QString>> found;
    const QStringList entries = QDir(drmClassDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& e : entries) {
        int n = 0;
        if (isCardName(e, &n)) found.push_back({n, e});
    }
    std::sort(found.begin(), found.end());
    QStringList out;
    for (const auto& f : found) out << f.second;
    return out;
}

QString modelName(const QString& deviceDir) {
    const QString product = readLine(deviceDir + "/product_name");
    if (!product.isEmpty()) return product;
    bool ok = false;
    const uint vendor = readLine(deviceDir + "/vendor").toUInt(&ok, 16);
    if (ok) {
        const QString name = vendorName(vendor);
        if (!name.isEmpty()) return name + QStringLiteral(" GPU");
    }
    const QString uevent = QString::fromUtf8(KernelCounters::readFile(deviceDir + "/uevent", 16384));
    for (const QString& line : uevent.split('\n')) {
        if (line.startsWith(QLatin1String("DRIVER="))) return line.mid(7).trimmed();
    }
    return {};
}

GPUSample readGpu(const QString& drmClassDir) {
    GPUSample s;
    const QStringList all = cards(drmClassDir);
    s.found = !all.isEmpty();
    for (const QString& card : all) {
        const QString device = drmClassDir + '/' + card + "/device";
        bool ok = false;
        const double busy = readLine(device + "/gpu_busy_percent").toDouble(&ok);
        if (!ok) continue;
        s.util = busy / 100.0;
        s.model = modelName(device);
        return s;
    }
    return s;
}

std::optional<Client> parseFdinfo(const QByteArray& fdinfo) {
    Client c;
    bool drm = false, engines = false;
    QByteArray pdev, id;
    for (const QByteArray& raw : fdinfo.split('\n')) {
        const int colon = raw.indexOf(':');
        if (colon <= 0 || !raw.startsWith("drm-")) continue;
        const QByteArray key = raw.left(colon);
        const QByteArray value = raw.mid(colon + 1).trimmed();
        if (key == "drm-driver")
            drm = true;
        else if (key == "drm-pdev")
            pdev = value;
        else if (key == "drm-client-id")
            id = value;
        else if (key.startsWith("drm-engine-") && value.endsWith(" ns")) {
            // "drm-engine-capacity-<name>" counts engines, not time, and has no unit.
            bool ok = false;
            const quint64 ns = value.chopped(3).trimmed().toULongLong(&ok);
            if (!ok) continue;
            engines = true;
            c.ns += ns;
        }
    }
    if (!drm || !engines) return std::nullopt;
    if (!id.isEmpty()) c.key = QString::fromUtf8(pdev + '/' + id);
    return c;
}

QHash<qint32, ProcTime> readProcClients(const QString& procRoot, const QString& drmClassDir) {
    QHash<qint32, ProcTime> out;
    // Without a DRM device no process can hold one open: skip the walk of
    // every process's descriptors.
    bool anyDevice = false;
    for (const QString& e : QDir(drmClassDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        if (isCardName(e) || e.startsWith(QLatin1String("renderD"))) {
            anyDevice = true;
            break;
        }
    }
    if (!anyDevice) return out;

    const ProcessList::ProcWalk walk(procRoot);
    QSet<QString> seenClients;
    char leaf[300];
    QByteArray info(65536, Qt::Uninitialized);
    for (const qint32 pid : walk.pids()) {
        ProcTime proc;
        walk.forEachFd(pid, [&](const char* fd, QByteArrayView target) {
            if (!target.startsWith("/dev/dri/")) return;
            std::snprintf(leaf, sizeof leaf, "fdinfo/%s", fd);
            const qint64 got = walk.read(pid, leaf, info.data(), info.size());
            if (got <= 0) return;
            const auto client = parseFdinfo(QByteArray::fromRawData(info.constData(), got));
            if (!client) return;
            if (!client->key.isEmpty()) {
                if (seenClients.contains(client->key)) return;
                seenClients.insert(client->key);
                proc.clients << client->key;
            } else {
                // Without an id the descriptor is the only identity there is.
                proc.clients << QStringLiteral("fd ") + QString::fromLatin1(fd);
            }
            proc.ns += client->ns;
        });
        if (proc.clients.isEmpty()) continue;
        proc.clients.sort();
        const qint64 got = walk.read(pid, "comm", info.data(), info.size());
        QByteArray comm = got > 0 ? QByteArray(info.constData(), got) : QByteArray();
        if (comm.endsWith('\n')) comm.chop(1);
        proc.name = ProcessList::programName(walk.fd(), pid, comm);
        out.insert(pid, std::move(proc));
    }
    return out;
}

QHash<qint32, std::pair<QString, quint64>> readProcTimes(const QString& procRoot, const QString& drmClassDir) {
    QHash<qint32, std::pair<QString, quint64>> out;
    const QHash<qint32, ProcTime> procs = readProcClients(procRoot, drmClassDir);
    out.reserve(procs.size());
    for (auto it = procs.begin(); it != procs.end(); ++it) out.insert(it.key(), {it->name, it->ns});
    return out;
}

}  // namespace DrmGpu
