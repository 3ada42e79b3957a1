#include "platform/OsRelease.h"

#include "platform/KernelCounters.h"
#include "platform/SystemInfo.h"

namespace OsRelease {

QString describe(const QHash<QString, QString>& fields) {
    QString name = fields.value(QStringLiteral("NAME")).trimmed();
    if (name.isEmpty()) name = QStringLiteral("Linux");
    const QString version = fields.value(QStringLiteral("VERSION_ID")).trimmed();
    return version.isEmpty() ? name : name + QLatin1Char(' ') + version;
}

QString read(const QString& etcRoot) {
    QByteArray text = KernelCounters::readFile(etcRoot + QStringLiteral("/os-release"), 1 << 16);
    if (text.isEmpty()) text = KernelCounters::readFile(etcRoot + QStringLiteral("/../usr/lib/os-release"), 1 << 16);
    return describe(SystemInfo::parseOsRelease(text));
}

}  // namespace OsRelease
