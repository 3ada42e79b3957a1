#include "platform/Defaults.h"

#include "platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Defaults& Defaults::shared() {
    static Defaults* instance = new Defaults(QString());
    return *instance;
}

Defaults::Defaults(const QString& path, QObject* parent) : QObject(parent) {
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &Defaults::onFileChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &Defaults::onFileChanged);
    open(path);
}

QString Defaults::defaultPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = QDir::homePath() + "/.config";
    return base + "/Vorla/settings.json";
}

namespace {
// The bytes at `path`; empty optional when there is no such file.
std::optional<QByteArray> readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

QString errorText(int error) { return QString::fromLocal8Bit(::strerror(error)); }

// Writes `text` to a new private file beside `path`; answers its name, or
// empty with `error` set.
QString writeBeside(const QString& path, const QByteArray& text, QString* error) {
    QByteArray name = Defaults::tempTemplate(path);
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        *error = errorText(errno);
        return {};
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    const bool ok = done == text.size() && ::fsync(fd) == 0;
    if (!ok) *error = errorText(errno ? errno : EIO);
    ::close(fd);
    if (!ok) {
        ::unlink(name.constData());
        return {};
    }
    return QFile::decodeName(name);
}

enum class Swap { exchanged, placed, replaced, failed };
// Puts `from` at `to`. An existing file is exchanged, so that what stood
// there, whoever put it there last, is left at `from` to look at; a missing
// one is created only if it is still missing. File systems without exchange
// fall back to a plain rename (`replaced`: what stood there is gone).
Swap swapInto(const QString& from, const QString& to, bool exists) {
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), exists ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0)
        return exists ? Swap::exchanged : Swap::placed;
    if (errno == EINVAL || errno == ENOSYS)
        return ::rename(a.constData(), b.constData()) == 0 ? Swap::replaced : Swap::failed;
    return Swap::failed;
}
}  // namespace

void Defaults::open(const QString& path) {
    if (!m_watcher.files().isEmpty()) m_watcher.removePaths(m_watcher.files());
    if (!m_watcher.directories().isEmpty()) m_watcher.removePaths(m_watcher.directories());
    m_path = path.isEmpty() ? defaultPath() : path;
    m_setAside.clear();
    m_unsaved.clear();
    m_reportedBroken.clear();
    load();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_watcher.addPath(QFileInfo(m_path).absolutePath());
    watchFile();
    // A folder that takes no writes is told at once, before the user's
    // first change is lost with the run.
    const QString problem = writeProblem(targetFile());
    if (!problem.isEmpty()) qCWarning(lcSettings) << "changes to the settings cannot be saved:" << problem;
    setFileState(problem, false, QString());
}

QByteArray Defaults::tempTemplate(const QString& file) { return QFile::encodeName(file) + ".tmp-XXXXXX"; }

QString Defaults::targetFile() const {
    // A settings file linked from elsewhere (a dotfiles folder) stays a link:
    // the file it names is the one replaced.
    const QFileInfo info(m_path);
    return info.isSymLink() && !info.canonicalFilePath().isEmpty() ? info.canonicalFilePath() : m_path;
}

QString Defaults::writeProblem(const QString& file) {
    const QString dir = QFileInfo(file).absolutePath();
    const QByteArray dirName = QFile::encodeName(dir);
    if (!QFileInfo(dir).isDir() && ::mkdir(dirName.constData(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        return dir + QStringLiteral(": ") + errorText(error);
    }
    QByteArray probe = tempTemplate(file);
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        const int error = errno;
        return dir + QStringLiteral(": ") + errorText(error);
    }
    ::close(fd);
    ::unlink(probe.constData());
    return {};
}

void Defaults::setFileState(const QString& saveProblem, bool unreadable, const QString& keptEdit) {
    if (saveProblem == m_saveProblem && unreadable == m_unreadable && keptEdit == m_keptEdit) return;
    m_saveProblem = saveProblem;
    m_unreadable = unreadable;
    m_keptEdit = keptEdit;
    emit fileStateChanged();
}

QStringList Defaults::removeLeftoverTemps() {
    const QFileInfo target(targetFile());
    const QDir dir = target.absoluteDir();
    const QString base = QRegularExpression::escape(target.fileName());
    const QRegularExpression current(QStringLiteral("^") + base + QStringLiteral("\\.tmp-[A-Za-z0-9]{6}$"));
    // Earlier versions wrote "settings.json.XXXXXX". A user's own
    // "settings.json.backup" has that shape too: such a name is taken for
    // a leftover only with a digit or a capital in its random part, private,
    // and holding nothing or a settings object, as those writes left it.
    const QRegularExpression earlier(QStringLiteral("^") + base + QStringLiteral("\\.([A-Za-z0-9]{6})$"));
    static const QRegularExpression randomMark(QStringLiteral("[0-9A-Z]"));
    QStringList removed;
    for (const QString& name :
         dir.entryList({target.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QString path = dir.filePath(name);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        bool ours = current.match(name).hasMatch();
        if (!ours) {
            const auto m = earlier.match(name);
            if (!m.hasMatch() || !m.captured(1).contains(randomMark) || (st.st_mode & 07777) != 0600) continue;
            const std::optional<QByteArray> text = readText(path);
            ours = text && (text->isEmpty() || QJsonDocument::fromJson(*text).isObject());
        }
        if (ours && QFile::remove(path)) removed << path;
    }
    if (!removed.isEmpty()) qCInfo(lcSettings) << "removed what interrupted writes left:" << removed;
    return removed;
}

void Defaults::watchFile() {
    if (QFile::exists(m_path) && !m_watcher.files().contains(m_path)) m_watcher.addPath(m_path);
}

QString Defaults::asideName() const {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = m_path + QStringLiteral(".bad-") + stamp;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = m_path + QStringLiteral(".bad-") + stamp + QLatin1Char('-') + QString::number(n);
    return target;
}

// A file that exists but cannot be read as settings still holds the user's
// choices and the pairing code, perhaps one brace short of valid. The next
// save would replace it, so it goes aside under a dated name first.
void Defaults::moveAside() {
    const QString target = asideName();
    if (QFile::rename(m_path, target)) {
        // It may hold the pairing code, whoever wrote it last.
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_setAside = target;
        qCWarning(lcSettings) << "the settings file could not be read; kept as" << target
                              << "and starting from the defaults";
    } else {
        qCWarning(lcSettings) << "the settings file could not be read nor moved aside:" << m_path;
    }
}

bool Defaults::load(bool keepOnError) {
    QFile f(m_path);
    QJsonObject values;
    std::optional<QByteArray> disk;
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray text = f.readAll();
        f.close();
        const auto doc = QJsonDocument::fromJson(text);
        if (doc.isObject()) {
            values = doc.object();
            disk = text;
        } else if (keepOnError) {
            return false;
        } else if (!text.trimmed().isEmpty()) {
            moveAside();
        } else {
            disk = text;  // an empty file holds nothing to keep
        }
    } else if (f.exists()) {
        if (keepOnError) return false;
        moveAside();
    }
    QMutexLocker lock(&m_mutex);
    m_values = values;
    m_disk = disk;
    return true;
}

std::optional<QStringList> Defaults::adopt(const QByteArray& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (!doc.isObject()) return std::nullopt;
    QJsonObject next = doc.object();
    QStringList moved;
    QMutexLocker lock(&m_mutex);
    for (const QString& key : m_unsaved) {
        if (m_values.contains(key))
            next.insert(key, m_values.value(key));
        else
            next.remove(key);
    }
    for (auto it = next.begin(); it != next.end(); ++it)
        if (m_values.value(it.key()) != it.value()) moved << it.key();
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        if (!next.contains(it.key())) moved << it.key();
    m_values = next;
    return moved;
}

bool Defaults::save() {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const QString file = targetFile();
    const QString folder = QFileInfo(file).absolutePath();
    QString problem;
    QString kept = m_keptEdit;
    QStringList moved;
    // What stands at the path now, and what of it this write has taken in.
    std::optional<QByteArray> there = readText(file);
    std::optional<QByteArray> outside = there != m_disk ? there : std::nullopt;
    bool saved = false;
    // Each round takes in one outside edit; an editor that keeps renaming
    // over the file faster than this loop is let win.
    for (int round = 0; round < 50 && !saved; ++round) {
        bool broken = false;
        if (outside) {
            if (const auto keys = adopt(*outside)) {
                for (const QString& k : *keys)
                    if (!moved.contains(k)) moved << k;
            } else {
                broken = !outside->trimmed().isEmpty();
            }
        }
        QByteArray text;
        {
            QMutexLocker lock(&m_mutex);
            text = QJsonDocument(m_values).toJson(QJsonDocument::Indented);
        }
        QString error;
        const QString temp = writeBeside(file, text, &error);
        if (temp.isEmpty()) {
            qCWarning(lcSettings) << "cannot write the settings file" << m_path << error;
            problem = QFileInfo(folder).isDir() ? folder + QStringLiteral(": ") + error : writeProblem(file);
            break;
        }
        if (broken) {
            // The text this write replaces is someone's unfinished edit,
            // perhaps with a new pairing code: its bytes are kept, as at start-up.
            const QString aside = asideName();
            QFile copy(aside);
            if (copy.open(QIODevice::WriteOnly)) {
                copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                if (copy.write(*outside) == outside->size() && copy.flush()) {
                    qCWarning(lcSettings) << "the settings file could not be read; kept as" << aside;
                    kept = aside;
                }
            }
        }
        const Swap swap = swapInto(temp, file, there.has_value());
        if (swap == Swap::failed) {
            if (!there && errno == EEXIST) {  // a file appeared meanwhile: take it in first
                QFile::remove(temp);
                there = readText(file);
                outside = there;
                continue;
            }
            const int error = errno;
            qCWarning(lcSettings) << "cannot save the settings file" << m_path << ::strerror(error);
            problem = folder + QStringLiteral(": ") + errorText(error);
            QFile::remove(temp);
            break;
        }
        std::optional<QByteArray> displaced;
        if (swap == Swap::exchanged) displaced = readText(temp);
        QFile::remove(temp);
        {
            QMutexLocker lock(&m_mutex);
            m_disk = text;
        }
        if (swap == Swap::exchanged && displaced != there) {
            // An edit landed between the read and the swap: it is what was
            // displaced, so take it in and write again.
            there = text;
            outside = displaced;
            continue;
        }
        saved = true;
    }
    if (saved) m_unsaved.clear();
    // Written, the file holds no unread edit any more; not written, it
    // still holds whatever it held.
    setFileState(saved ? QString() : problem, saved ? false : m_unreadable, kept);
    watchFile();
    // The keys an outside edit moved, announced once the file holds them.
    for (const QString& k : moved) emit changed(k);
    return saved;
}

// Someone else edited the file: pick up the new values and tell every
// observer which keys moved. Vorla's own writes leave the bytes it knows.
void Defaults::onFileChanged() {
    // The folder may take writes again (its mode was mended): what this run
    // could not write goes now.
    if (!m_saveProblem.isEmpty()) {
        if (!m_unsaved.isEmpty())
            save();
        else
            setFileState(writeProblem(targetFile()), m_unreadable, m_keptEdit);
    }
    const std::optional<QByteArray> text = readText(m_path);
    watchFile();
    if (!text || text == m_disk) return;
    // An editor caught half-way through its write, or a typo, must not wipe the
    // settings: the next save keeps that text aside and writes the values.
    const auto moved = adopt(*text);
    if (!moved) {
        if (*text != m_reportedBroken)
            qCWarning(lcSettings) << "the settings file was changed and cannot be read; the values stay as they were:"
                                  << m_path;
        m_reportedBroken = *text;
        setFileState(m_saveProblem, !text->trimmed().isEmpty(), m_keptEdit);
        return;
    }
    setFileState(m_saveProblem, false, m_keptEdit);
    {
        QMutexLocker lock(&m_mutex);
        m_disk = text;
    }
    // This run's unsaved changes are not in the file yet.
    if (!m_unsaved.isEmpty()) save();
    for (const auto& k : *moved) emit changed(k);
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
        if (raw == "true")
            v = true;
        else if (raw == "false")
            v = false;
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
    m_unsaved.insert(key);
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
    m_unsaved.insert(key);
    save();
    emit changed(key);
}

void Defaults::removeStored(const QString& key) {
    {
        QMutexLocker lock(&m_mutex);
        if (!m_values.contains(key)) return;
        m_values.remove(key);
    }
    m_unsaved.insert(key);
    save();
    emit changed(key);
}
