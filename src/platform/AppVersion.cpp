#include "platform/AppVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#ifndef VORLA_VERSION
#define VORLA_VERSION ""
#endif
#ifndef VORLA_BUILD
#define VORLA_BUILD ""
#endif

namespace AppVersion {

namespace {
std::optional<BundleInfo> runningInfo() {
    const QString bundle = bundlePath();
    if (bundle.isEmpty()) return std::nullopt;
    return readBundleInfo(bundle);
}
}  // namespace

std::optional<BundleInfo> readBundleInfo(const QString& bundlePath) {
    QFile file(bundlePath + QStringLiteral("/Contents/Info.json"));
    // A sane Info.json is a few hundred bytes; anything huge is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    auto text = [&o](const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    return BundleInfo{text("identifier"), text("version"), text("build")};
}

QString bundlePath(const QString& executable) {
    const QString exe = executable.isEmpty() ? QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()
                                             : QFileInfo(executable).absoluteFilePath();
    if (exe.isEmpty()) return {};
    const QDir bin = QFileInfo(exe).absoluteDir();
    if (bin.dirName() != QLatin1String("bin")) return {};
    const QString contents = QFileInfo(bin.absolutePath()).absolutePath();
    if (QFileInfo(contents).fileName() != QLatin1String("Contents")) return {};
    const QString bundle = QFileInfo(contents).absolutePath();
    if (QFileInfo(bundle).fileName() != QLatin1String("Vorla.app")) return {};
    if (!QFileInfo::exists(contents + QStringLiteral("/Info.json"))) return {};
    return QDir::cleanPath(bundle);
}

QString version() {
    if (const auto info = runningInfo(); info && !info->version.trimmed().isEmpty()) return info->version.trimmed();
    const QString v = QStringLiteral(VORLA_VERSION).trimmed();
    return v.isEmpty() ? QStringLiteral("0.0.0") : v;
}

QString build() {
    if (const auto info = runningInfo(); info && !info->build.trimmed().isEmpty()) return info->build.trimmed();
    const QString b = QStringLiteral(VORLA_BUILD).trimmed();
    return b.isEmpty() ? QStringLiteral("1") : b;
}

QString identifier() {
    if (const auto info = runningInfo()) return info->identifier;
    return QStringLiteral("app.vorla.Vorla");
}

}  // namespace AppVersion
