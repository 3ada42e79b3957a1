#include "platform/SettingsKeys.h"

#include <QJsonArray>

#include <QHash>
#include <array>

namespace Settings {
namespace {
using T = QJsonValue::Type;
const std::array<Entry, 47> kEntries = {{
    {Key::Interval, "interval", T::Double, 2.0},
    {Key::DemoMode, "demoMode", T::Bool, false},
    {Key::TempUnit, "tempUnit", T::String, QStringLiteral("C")},
    {Key::PerfReduce, "perf.reduce", T::String, QStringLiteral("auto")},
    {Key::Lang, "lang", T::String, QStringLiteral("en")},
    {Key::ThemeStyle, "themeStyle", T::String, QStringLiteral("gradient")},
    {Key::Appearance, "appearance", T::String, QStringLiteral("auto")},
    {Key::ModOverview, "mod.overview", T::Bool, true},
    {Key::DebugPopup, "debugPopup", T::String, QString()},
    {Key::DebugCloseWindow, "debugCloseWindow", T::Bool, false},
    {Key::StartPage, "startPage", T::String, QString()},
    {Key::ShowTaskbarEntry, "showDock", T::Bool, true},
    {Key::WindowFrame, "window.frame", T::Array, QJsonValue(QJsonValue::Array)},
    {Key::RemoteOn, "remoteOn", T::Bool, false},
    {Key::RemotePort, "remotePort", T::Double, 8765.0},
    {Key::RemoteControl, "remoteControl", T::Bool, false},
    {Key::RemoteScreen, "remoteScreen", T::Bool, false},
    {Key::RemoteRelay, "remoteRelay", T::Bool, false},
    {Key::RelayURL, "relayURL", T::String, QString()},
    {Key::RemoteToken, "remoteToken", T::String, QString()},
    {Key::RemoteScreenRestoreToken, "remoteScreenRestoreToken", T::String, QString()},
    {Key::RemoteScreenRemoteDesktopToken, "remoteScreenRemoteDesktopToken", T::String, QString()},
    {Key::RemoteScreenScreenCastToken, "remoteScreenScreenCastToken", T::String, QString()},
    {Key::RemoteScreenGranted, "remoteScreenGranted", T::Bool, false},
    {Key::PushURL, "pushURL", T::String, QString()},
    {Key::PushToken, "pushToken", T::String, QString()},
    {Key::DevFrozen, "dev.frozen", T::Array, QJsonValue(QJsonValue::Array)},
    {Key::DevMode, "dev.mode", T::String, QStringLiteral("Hibernate")},
    {Key::DevResume, "dev.resume", T::Double, 0.0},
    {Key::DevExcluded, "dev.excluded", T::Array, QJsonValue(QJsonValue::Array)},
    {Key::DevHibernated, "dev.hibernated", T::String, QString()},
    {Key::PowerDuration, "power.duration", T::Double, 7200.0},
    {Key::PowerDisplay, "power.display", T::Bool, false},
    {Key::PowerScope, "power.scope", T::String, QStringLiteral("Battery & AC power")},
    {Key::PowerStopBattery, "power.stopBattery", T::Double, 10.0},
    {Key::PowerLid, "power.lid", T::Bool, false},
    {Key::PowerActive, "power.active", T::Bool, false},
    {Key::PowerEnd, "power.end", T::Double, QJsonValue(QJsonValue::Double)},
    {Key::PowerStart, "power.start", T::Double, QJsonValue(QJsonValue::Double)},
    {Key::PowerLidByUs, "power.lidByUs", T::Bool, false},
    {Key::PowerApplied, "power.applied", T::String, QString()},
    {Key::UpdateLastChecked, "update.lastChecked", T::Double, QJsonValue(QJsonValue::Double)},
    {Key::UpdateAuto, "update.auto", T::Bool, true},
    {Key::UpdateAutoInstall, "update.autoInstall", T::Bool, false},
    {Key::UpdatePre, "update.pre", T::Bool, false},
    {Key::UpdatePackages, "update.packages", T::Array, QJsonArray()},
    {Key::UpdateWorkFolders, "update.workFolders", T::Array, QJsonArray()},
}};
}  // namespace

const Entry& entry(Key key) { return kEntries[static_cast<size_t>(key)]; }

QString name(Key key) { return QString::fromLatin1(entry(key).name); }

const Entry* find(const QString& name) {
    static const QHash<QString, const Entry*> byName = [] {
        QHash<QString, const Entry*> h;
        for (const Entry& e : kEntries) h.insert(QString::fromLatin1(e.name), &e);
        return h;
    }();
    return byName.value(name, nullptr);
}

QString moduleKey(const QString& pageTitle) { return QStringLiteral("mod.") + pageTitle.toLower(); }

}  // namespace Settings
