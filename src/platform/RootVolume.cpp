#include "platform/RootVolume.h"

#include "platform/KernelCounters.h"

#include <QDir>
#include <QFileInfo>

namespace RootVolume {

namespace {

// mountinfo escapes space, tab, newline and backslash as three octal digits.
QString unescapeOctal(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char c : digits) ok = ok && c >= '0' && c <= '7';
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

QString firstLine(const QString& path) {
    QByteArray text = KernelCounters::readFile(path, 4096);
    const int nl = text.indexOf('\n');
    if (nl >= 0) text.truncate(nl);
    return QString::fromUtf8(text).trimmed();
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

// The kernel name of the block device numbered majorMinor.
QString kernelNameByNumber(const Roots& roots, const QString& majorMinor) {
    if (majorMinor.isEmpty() || majorMinor.startsWith(QLatin1String("0:"))) return {};
    const QString base = roots.sys + QStringLiteral("/class/block/");
    for (const QString& name : entries(base))
        if (firstLine(base + name + QStringLiteral("/dev")) == majorMinor) return name;
    return {};
}

// The kernel name behind a /dev path: /dev/mapper/root is a link to ../dm-1.
QString kernelNameBySource(const Roots& roots, const QString& source) {
    if (!source.startsWith(QLatin1String("/dev/"))) return {};
    const QFileInfo fi(roots.dev + source.mid(4));
    const QString target = fi.isSymLink() ? fi.symLinkTarget() : fi.filePath();
    return QFileInfo(target).fileName();
}

// The whole disk under a kernel name: a mapped device's first underlying
// device, a partition's parent. Bounded, so a loop in a broken tree ends.
QString diskOf(const Roots& roots, QString name) {
    for (int depth = 0; depth < 6 && !name.isEmpty(); ++depth) {
        const QString dir = roots.sys + QStringLiteral("/class/block/") + name;
        const QStringList slaves = entries(dir + QStringLiteral("/slaves"));
        if (!slaves.isEmpty()) {
            name = slaves.first();
            continue;
        }
        if (QFileInfo::exists(dir + QStringLiteral("/partition"))) {
            const QString blocks = roots.sys + QStringLiteral("/block/");
            for (const QString& disk : entries(blocks))
                if (QFileInfo::exists(blocks + disk + QLatin1Char('/') + name)) return disk;
        }
        return name;
    }
    return name;
}

QString labelOf(const Roots& roots, const QString& kernelName) {
    if (kernelName.isEmpty()) return {};
    const QString dir = roots.dev + QStringLiteral("/disk/by-label/");
    for (const QString& entry : entries(dir)) {
        const QFileInfo fi(dir + entry);
        if (fi.isSymLink() && QFileInfo(fi.symLinkTarget()).fileName() == kernelName) return decodeLabel(entry);
    }
    return {};
}

}  // namespace

std::optional<Mount> parseMountInfo(const QByteArray& text, const QString& mountPoint) {
    std::optional<Mount> found;
    for (const QByteArray& line : text.split('\n')) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        const QList<QByteArray> f = line.simplified().split(' ');
        const qsizetype dash = f.indexOf("-", 6);
        if (f.size() < 7 || dash < 6 || dash + 1 >= f.size()) continue;
        Mount m;
        m.majorMinor = QString::fromLatin1(f[2]);
        m.mountPoint = unescapeOctal(f[4]);
        m.fsType = unescapeOctal(f[dash + 1]);
        m.source = dash + 2 < f.size() ? unescapeOctal(f[dash + 2]) : QString();
        if (m.mountPoint == mountPoint) found = m;
    }
    return found;
}

QString decodeLabel(const QString& entry) {
    QByteArray out;
    const QByteArray in = entry.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int byte = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(byte));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

QString Info::displayName() const {
    if (!label.isEmpty()) return label;
    if (!model.isEmpty()) return model;
    if (!device.isEmpty()) return device;
    return QStringLiteral("/");
}

Info read(const Roots& roots) {
    Info info;
    const std::optional<Mount> m =
        parseMountInfo(KernelCounters::readFile(roots.proc + QStringLiteral("/self/mountinfo")));
    if (!m) return info;
    info.fsType = m->fsType;
    QString name = kernelNameByNumber(roots, m->majorMinor);
    if (name.isEmpty()) name = kernelNameBySource(roots, m->source);
    info.label = labelOf(roots, name);
    const QString disk = diskOf(roots, name);
    if (!disk.isEmpty())
        info.model = firstLine(roots.sys + QStringLiteral("/block/") + disk + QStringLiteral("/device/model"));
    info.device = !disk.isEmpty() ? disk : m->source;
    return info;
}

const Info& root() {
    static const Info info = read();
    return info;
}

}  // namespace RootVolume
