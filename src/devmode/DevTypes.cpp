#include "devmode/DevTypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <algorithm>

QString devKindTitle(DevKind k) {
    switch (k) {
    case DevKind::simulator: return QStringLiteral("Simulators");
    case DevKind::emulator: return QStringLiteral("Emulators");
    case DevKind::browser: return QStringLiteral("Browsers");
    case DevKind::app: return QStringLiteral("Apps");
    case DevKind::server: return QStringLiteral("Dev servers");
    }
    return {};
}

const QVector<DevKind>& allDevKinds() {
    static const QVector<DevKind> all = {DevKind::simulator, DevKind::emulator, DevKind::browser, DevKind::app,
                                         DevKind::server};
    return all;
}

std::optional<DevKind> devKindFromTitle(const QString& title) {
    for (DevKind k : allDevKinds())
        if (devKindTitle(k) == title) return k;
    return std::nullopt;
}

QString devModeTitle(DevMode m) {
    switch (m) {
    case DevMode::hibernate: return QStringLiteral("Hibernate");
    case DevMode::pause: return QStringLiteral("Pause");
    case DevMode::quit: return QStringLiteral("Quit");
    }
    return {};
}

const QVector<DevMode>& allDevModes() {
    static const QVector<DevMode> all = {DevMode::hibernate, DevMode::pause, DevMode::quit};
    return all;
}

std::optional<DevMode> devModeFromTitle(const QString& title) {
    for (DevMode m : allDevModes())
        if (devModeTitle(m) == title) return m;
    return std::nullopt;
}

double DevItem::watts() const {
    double s = 0;
    for (const auto& p : procs) s += p.watts;
    return s;
}

double DevItem::ramMB() const {
    double s = 0;
    for (const auto& p : procs) s += p.ramMB;
    return s;
}

double DevItem::cpu() const {
    double s = 0;
    for (const auto& p : procs) s += p.cpu;
    return s;
}

int DevItem::stoppedCount() const {
    int n = 0;
    for (const auto& p : procs) n += p.stopped ? 1 : 0;
    return n;
}

QVector<DevProc> DevItem::frozenTargets() const {
    QVector<DevProc> out;
    for (const auto& p : procs)
        if (p.name.contains(QLatin1String("(Renderer)")) || p.name.contains(QLatin1String("(GPU)")) ||
            p.name.contains(QLatin1String("(Plugin)")))
            out.append(p);
    return out;
}

bool DevItem::paused() const {
    if (procs.isEmpty()) return false;
    if (stoppedCount() == procs.size()) return true;
    const bool ours = std::any_of(procs.cbegin(), procs.cend(), [](const DevProc& p) { return p.pausedHere; });
    return ours && !tabsHibernated();
}

bool DevItem::tabsHibernated() const {
    if (kind != DevKind::browser) return false;
    const auto targets = frozenTargets();
    if (targets.isEmpty()) return false;
    for (const auto& p : targets)
        if (!p.stopped) return false;
    return stoppedCount() != procs.size();
}

QVector<DevProc> DevItem::stoppedProcs() const {
    QVector<DevProc> out;
    for (const auto& p : procs)
        if (p.stopped) out.append(p);
    return out;
}

QVector<DevProc> DevItem::resumeTargets() const {
    QVector<DevProc> out;
    for (const auto& p : procs)
        if (p.stopped || p.pausedHere) out.append(p);
    return out;
}

namespace DevStore {
namespace {
// The origin of the dates that earlier versions stored.
const QDateTime& olderOrigin() {
    static const QDateTime t(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return t;
}
QDateTime fromSeconds(const QDateTime& origin, double s) { return origin.addMSecs(qint64(s * 1000.0)); }

// Absent or null: absent. A string: present. Anything else: malformed.
bool optString(const QJsonObject& o, const char* key, std::optional<QString>& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

}  // namespace

QByteArray encodeHibernated(const QVector<HibernatedItem>& list) {
    QJsonArray a;
    for (const auto& h : list) {
        QJsonObject o;
        o.insert("id", h.id);
        o.insert("name", h.name);
        o.insert("kind", h.kind);
        if (h.appPath) o.insert("appPath", *h.appPath);
        if (h.avd) o.insert("avd", *h.avd);
        if (h.emulatorPath) o.insert("emulatorPath", *h.emulatorPath);
        o.insert("time", h.date.toMSecsSinceEpoch() / 1000.0);
        a.append(o);
    }
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

std::optional<QVector<HibernatedItem>> decodeHibernated(const QByteArray& data, bool* older) {
    static const QDateTime unixOrigin = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
    bool anyOlder = false;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    QVector<HibernatedItem> out;
    for (const auto& v : doc.array()) {
        if (!v.isObject()) return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue time = o.value("time"), date = o.value("date");
        if (!o.value("id").isString() || !o.value("name").isString() || !o.value("kind").isString() ||
            !(time.isDouble() || (time.isUndefined() && date.isDouble())))
            return std::nullopt;
        HibernatedItem h;
        h.id = o.value("id").toString();
        h.name = o.value("name").toString();
        h.kind = o.value("kind").toString();
        h.date =
            time.isDouble() ? fromSeconds(unixOrigin, time.toDouble()) : fromSeconds(olderOrigin(), date.toDouble());
        anyOlder = anyOlder || !time.isDouble();
        if (!optString(o, "appPath", h.appPath) || !optString(o, "avd", h.avd) ||
            !optString(o, "emulatorPath", h.emulatorPath))
            return std::nullopt;
        out.append(h);
    }
    if (older) *older = anyOlder;
    return out;
}

QStringList encodeFrozen(const QHash<qint32, QString>& frozen) {
    QStringList out;
    for (auto it = frozen.cbegin(); it != frozen.cend(); ++it)
        out.append(QString::number(it.key()) + QLatin1Char(':') + it.value());
    return out;
}

QVector<FrozenEntry> decodeFrozen(const QStringList& entries) {
    QVector<FrozenEntry> out;
    for (const auto& e : entries) {
        const qsizetype colon = e.indexOf(QLatin1Char(':'));
        const QString head = colon < 0 ? e : e.left(colon);
        // Digits only; pids below 2 are never ours to continue.
        bool ok = !head.isEmpty() && head.size() <= 10 &&
                  std::all_of(head.cbegin(), head.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        const qint64 pid = ok ? head.toLongLong() : 0;
        if (!ok || pid < 2 || pid > 0x7fffffff) continue;
        out.append({qint32(pid), colon < 0 ? QString() : e.mid(colon + 1)});
    }
    return out;
}
}  // namespace DevStore
