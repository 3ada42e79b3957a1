#include "platform/Defaults.h"

#include "platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

Defaults& Defaults::shared() {
    static Defaults* instance = new Defaults();
    return *instance;
}

Defaults::Defaults(QObject* parent) : QObject(parent) {
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &Defaults::onFileChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &Defaults::onFileChanged);
    open();
}

QString Defaults::defaultPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = QDir::homePath() + "/.config";
    return base + "/Vorla/settings.json";
}

void Defaults::open(const QString& path) {
    if (!m_watcher.files().isEmpty()) m_watcher.removePaths(m_watcher.files());
    if (!m_watcher.directories().isEmpty()) m_watcher.removePaths(m_watcher.directories());
    m_path = path.isEmpty() ? defaultPath() : path;
    load();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_watcher.addPath(QFileInfo(m_path).absolutePath());
    if (QFile::exists(m_path)) m_watcher.addPath(m_path);
}

// A file that exists but cannot be read as settings still holds the user's
// choices and the pairing code, perhaps one brace short of valid. The next
// save would replace it, so it goes aside under a dated name first.
void Defaults::moveAside() {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = m_path + QStringLiteral(".bad-") + stamp;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = m_path + QStringLiteral(".bad-") + stamp + QLatin1Char('-') + QString::number(n);
    if (QFile::rename(m_path, target)) {
        // It may hold the pairing code, whoever wrote it last.
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        qCWarning(lcSettings) << "the settings file could not be read; kept as" << target
                              << "and starting from the defaults";
    } else {
        qCWarning(lcSettings) << "the settings file could not be read nor moved aside:" << m_path;
    }
}

bool Defaults::load(bool keepOnError) {
    QFile f(m_path);
    QJsonObject values;
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray text = f.readAll();
        f.close();
        const auto doc = QJsonDocument::fromJson(text);
        if (doc.isObject()) values = doc.object();
        else if (keepOnError) return false;
        else if (!text.trimmed().isEmpty()) moveAside();   // an empty file holds nothing to keep
    } else if (f.exists()) {
        if (keepOnError) return false;
        moveAside();
    }
    QMutexLocker lock(&m_mutex);
    m_values = values;
    return true;
}

void Defaults::save() {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly)) {
        qCWarning(lcSettings) << "cannot write the settings file" << m_path << f.errorString();
        return;
    }
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    m_saving = true;
    if (f.commit()) QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    else qCWarning(lcSettings) << "cannot save the settings file" << m_path << f.errorString();
    if (!m_watcher.files().contains(m_path)) m_watcher.addPath(m_path);
}

// Someone else edited the file: pick up the new values and tell every
// observer which keys moved.
void Defaults::onFileChanged() {
    if (m_saving) {
        m_saving = false;
        if (QFile::exists(m_path) && !m_watcher.files().contains(m_path)) m_watcher.addPath(m_path);
        return;
    }
    const QJsonObject before = m_values;   // main thread: the only writer
    // An editor caught half-way through its write, or a typo, must not wipe the
    // settings: the next save would make the loss permanent.
    const bool read = load(true);
    if (QFile::exists(m_path) && !m_watcher.files().contains(m_path)) m_watcher.addPath(m_path);
    if (!read) {
        qCWarning(lcSettings) << "the settings file was changed and cannot be read; the values stay as they were:"
                              << m_path;
        return;
    }
    QStringList moved;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        if (before.value(it.key()) != it.value()) moved << it.key();
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!m_values.contains(it.key())) moved << it.key();
    for (const auto& k : moved) emit changed(k);
}

QJsonObject Defaults::parseArgumentOverrides(const QStringList& args) {
    QJsonObject out;
    for (int i = 0; i + 1 < args.size(); ++i) {
        const QString& a = args[i];
        // "-key" but not "--switch" and not a negative number.
        if (a.size() < 2 || a[0] != '-' || a[1] == '-' || a[1].isDigit()) continue;
        const QString key = a.mid(1);
        const QString raw = args[i + 1];
        QJsonValue v(raw);
        if (raw == "true") v = true;
        else if (raw == "false") v = false;
        else {
            bool ok = false;
            double d = raw.toDouble(&ok);
            if (ok && !raw.trimmed().isEmpty()) v = d;
        }
        out.insert(key, v);
        ++i;
    }
    return out;
}

void Defaults::setArgumentOverrides(const QJsonObject& overrides) {
    QMutexLocker lock(&m_mutex);
    m_overrides = overrides;
}

QJsonValue Defaults::value(const QString& key) const {
    QMutexLocker lock(&m_mutex);
    if (m_overrides.contains(key)) return m_overrides.value(key);
    return m_values.value(key);
}

QJsonValue Defaults::storedValue(const QString& key) const {
    QMutexLocker lock(&m_mutex);
    return m_values.value(key);
}

bool Defaults::contains(const QString& key) const {
    QMutexLocker lock(&m_mutex);
    return m_overrides.contains(key) || m_values.contains(key);
}

bool Defaults::boolValue(const QString& key) const {
    const auto v = value(key);
    return v.isBool() && v.toBool();
}

std::optional<double> Defaults::number(const QString& key) const {
    const auto v = value(key);
    if (!v.isDouble()) return std::nullopt;
    return v.toDouble();
}

QString Defaults::string(const QString& key) const {
    const auto v = value(key);
    return v.isString() ? v.toString() : QString();
}

QJsonValue Defaults::get(Settings::Key key) const {
    const Settings::Entry& e = Settings::entry(key);
    const QJsonValue v = value(QString::fromLatin1(e.name));
    return v.type() == e.type ? v : e.fallback;
}

QStringList Defaults::keys() const {
    QMutexLocker lock(&m_mutex);
    QStringList k = m_values.keys();
    for (const auto& o : m_overrides.keys())
        if (!k.contains(o)) k << o;
    return k;
}

QStringList Defaults::storedKeys() const {
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

void Defaults::set(const QString& key, const QJsonValue& v) {
    // A value written by the running application replaces a run-only override.
    {
        QMutexLocker lock(&m_mutex);
        m_overrides.remove(key);
        m_values.insert(key, v);
    }
    save();
    emit changed(key);
}

void Defaults::remove(const QString& key) {
    {
        QMutexLocker lock(&m_mutex);
        m_overrides.remove(key);
        if (!m_values.contains(key)) return;
        m_values.remove(key);
    }
    save();
    emit changed(key);
}

void Defaults::removeStored(const QString& key) {
    {
        QMutexLocker lock(&m_mutex);
        if (!m_values.contains(key)) return;
        m_values.remove(key);
    }
    save();
    emit changed(key);
}
