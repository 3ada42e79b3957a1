#include "pages/SettingsFile.h"

#include "platform/Defaults.h"
#include "platform/Log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace SettingsFile {

bool covered(const QString& key) {
    using Settings::Key;
    if (key.startsWith(QLatin1String("mod."))) return true;
    for (Key k : {Key::Interval, Key::ShowTaskbarEntry, Key::TempUnit, Key::RemotePort})
        if (key == Settings::name(k)) return true;
    return false;
}

bool coveredByReset(const QString& key) { return covered(key) || key == Settings::name(Settings::Key::RemoteOn); }

std::optional<QString> exportTo(const Defaults& d, const QString& path) {
    QJsonObject kept;
    for (const QString& key : d.storedKeys())
        if (covered(key)) kept.insert(key, d.storedValue(key));
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        qCWarning(lcSettings) << "cannot export the settings to" << path << f.errorString();
        return std::nullopt;
    }
    f.write(QJsonDocument(kept).toJson(QJsonDocument::Indented));
    if (!f.commit()) {
        qCWarning(lcSettings) << "cannot export the settings to" << path << f.errorString();
        return std::nullopt;
    }
    return QStringLiteral("Saved");
}

std::optional<QString> importFrom(Defaults& d, const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        qCWarning(lcSettings) << "cannot read the settings file" << path << f.errorString();
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qCWarning(lcSettings) << "not a settings file" << path << error.errorString();
        return std::nullopt;
    }
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (covered(it.key())) d.set(it.key(), it.value());
    return QStringLiteral("Imported. Restart to apply everything");
}

QString reset(Defaults& d) {
    for (const QString& key : d.storedKeys())
        if (coveredByReset(key)) d.removeStored(key);
    return QStringLiteral("Reset. Restart the app");
}

}  // namespace SettingsFile
