#include "platform/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace {
// Values of the desktop-entry format: \s \n \t \r \\ are escapes.
QString unescapeValue(QStringView v) {
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == u'\\' && i + 1 < v.size()) {
            const QChar c = v[++i];
            if (c == u's')
                out += u' ';
            else if (c == u'n')
                out += u'\n';
            else if (c == u't')
                out += u'\t';
            else if (c == u'r')
                out += u'\r';
            else if (c == u'\\')
                out += u'\\';
            else {
                out += u'\\';
                out += c;
            }
        } else {
            out += v[i];
        }
    }
    return out;
}

bool isLauncher(const QString& base) {
    static const QSet<QString>& names =
        *new QSet<QString>{"env",      "sh",          "bash",   "dash",     "zsh",  "fish",    "perl",
                           "ruby",     "node",        "nodejs", "java",     "gjs",  "flatpak", "snap",
                           "xdg-open", "sudo",        "pkexec", "electron", "mono", "wine",    "qemu-system-x86_64",
                           "gio",      "dbus-launch", "bwrap"};
    return names.contains(base) || base.startsWith(QLatin1String("python")) ||
           base.startsWith(QLatin1String("electron")) || base.startsWith(QLatin1String("qemu-system"));
}

bool isSharedFolder(const QString& dir) {
    static const QSet<QString>& shared = *new QSet<QString>{"/",
                                                            "/usr",
                                                            "/usr/lib",
                                                            "/usr/lib64",
                                                            "/usr/lib32",
                                                            "/usr/share",
                                                            "/opt",
                                                            "/usr/local",
                                                            "/usr/local/lib",
                                                            "/usr/local/share",
                                                            "/snap",
                                                            "/usr/lib/x86_64-linux-gnu",
                                                            "/usr/lib/aarch64-linux-gnu"};
    const QString base = QFileInfo(dir).fileName();
    return shared.contains(dir) || base == QLatin1String("bin") || base == QLatin1String("sbin") ||
           base == QLatin1String("games") || base == QLatin1String("libexec") || dir == QDir::homePath() ||
           dir == QDir::homePath() + QLatin1String("/.local");
}

QString findOnPath(const QString& program, const QString& searchPath) {
    if (program.contains(QLatin1Char('/'))) return QFileInfo(program).isAbsolute() ? program : QString();
    for (const QString& dir : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QFileInfo fi(dir + QLatin1Char('/') + program);
        if (fi.isFile() && fi.isExecutable()) return fi.absoluteFilePath();
    }
    return {};
}

// The program a wrapper script hands over to with its last "exec" line.
QString scriptTarget(const QString& script) {
    QFile f(script);
    if (!f.open(QIODevice::ReadOnly) || f.size() > 65536) return {};
    const QByteArray text = f.readAll();
    if (!text.startsWith("#!")) return {};
    const QString dir = QFileInfo(script).absolutePath();
    QString found;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (!line.startsWith(QLatin1String("exec "))) continue;
        const QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < words.size(); ++i) {
            QString w = words[i];
            if (w == QLatin1String("-a")) {
                ++i;
                continue;
            }
            if (w.startsWith(QLatin1Char('-'))) continue;
            w.remove(QLatin1Char('"')).remove(QLatin1Char('\''));
            // "$HERE/chrome" and the like: a folder variable, taken as the script's own.
            if (w.startsWith(QLatin1Char('$'))) {
                const qsizetype slash = w.indexOf(QLatin1Char('/'));
                if (slash < 0) break;
                w = dir + w.mid(slash);
            }
            if (w.startsWith(QLatin1Char('/'))) found = w;
            break;
        }
    }
    return found;
}
}  // namespace

QStringList DesktopEntries::dataDirs() {
    QStringList dirs;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    dirs << (home.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : home);
    QString rest = qEnvironmentVariable("XDG_DATA_DIRS");
    if (rest.isEmpty()) rest = QStringLiteral("/usr/local/share:/usr/share");
    dirs << rest.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return dirs;
}

QStringList DesktopEntries::parseExec(const QString& exec) {
    QStringList args;
    QString cur;
    bool inQuotes = false, have = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (inQuotes) {
            if (c == u'\\' && i + 1 < exec.size()) {
                cur += exec[++i];
            } else if (c == u'"') {
                inQuotes = false;
            } else {
                cur += c;
            }
            continue;
        }
        if (c == u'"') {
            inQuotes = have = true;
        } else if (c == u' ' || c == u'\t') {
            if (have) args << cur;
            cur.clear();
            have = false;
        } else if (c == u'%' && i + 1 < exec.size()) {
            const QChar code = exec[++i];
            if (code == u'%') {
                cur += u'%';
                have = true;
            }
            // Every other field code stands for files, URLs or the icon: none are passed.
        } else {
            cur += c;
            have = true;
        }
    }
    if (have) args << cur;
    return args;
}

namespace {
// The arguments after "env VAR=value ...".
QStringList withoutEnv(QStringList argv) {
    while (!argv.isEmpty() && QFileInfo(argv.front()).fileName() == QLatin1String("env")) {
        argv.removeFirst();
        while (!argv.isEmpty() &&
               (argv.front().contains(QLatin1Char('=')) || argv.front().startsWith(QLatin1Char('-'))))
            argv.removeFirst();
    }
    return argv;
}

// The first argument after `verb` that is no option ("--branch=stable").
QString operandAfter(const QStringList& argv, const QString& verb) {
    const qsizetype at = argv.indexOf(verb);
    if (at < 0) return {};
    for (qsizetype i = at + 1; i < argv.size(); ++i)
        if (!argv[i].startsWith(QLatin1Char('-'))) return argv[i];
    return {};
}
}  // namespace

QString DesktopEntries::flatpakOf(const QStringList& execIn) {
    const QStringList argv = withoutEnv(execIn);
    if (argv.isEmpty() || QFileInfo(argv.front()).fileName() != QLatin1String("flatpak")) return {};
    if (argv.size() < 2 || argv[1] != QLatin1String("run")) return {};
    return operandAfter(argv, QStringLiteral("run"));
}

QString DesktopEntries::snapOf(const QStringList& execIn) {
    const QStringList argv = withoutEnv(execIn);
    if (argv.isEmpty()) return {};
    QString command;
    if (argv.front().startsWith(QLatin1String("/snap/bin/")))
        command = argv.front().mid(10);
    else if (QFileInfo(argv.front()).fileName() == QLatin1String("snap") && argv.size() > 1 &&
             argv[1] == QLatin1String("run"))
        command = operandAfter(argv, QStringLiteral("run"));
    // "NAME.APP" runs the app APP of the snap NAME; "NAME" its app of the same name.
    return command.contains(QLatin1Char('/')) ? QString() : command.section(QLatin1Char('.'), 0, 0);
}

QString DesktopEntries::resolveProgram(const QStringList& argvIn, const QString& searchPath) {
    // env VAR=value ... program: the program is what counts.
    const QStringList argv = withoutEnv(argvIn);
    if (argv.isEmpty()) return {};
    QString path = findOnPath(argv.front(), searchPath);
    for (int depth = 0; depth < 4 && !path.isEmpty(); ++depth) {
        const QFileInfo fi(path);
        if (!fi.exists()) return {};
        path = fi.canonicalFilePath();
        if (isLauncher(QFileInfo(path).fileName()) || isLauncher(QFileInfo(argv.front()).fileName())) return {};
        const QString next = scriptTarget(path);
        if (next.isEmpty()) return path;
        path = next;
    }
    return {};
}

std::shared_ptr<DesktopEntries> DesktopEntries::load(const QStringList& dirs) {
    auto out = std::make_shared<DesktopEntries>();
    const QString searchPath = qEnvironmentVariable("PATH", QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    QSet<QString> seenIds;
    for (const QString& data : dirs) {
        const QString apps = QDir(data).filePath(QStringLiteral("applications"));
        if (!QFileInfo(apps).isDir()) continue;
        out->m_folders << apps;
        QDirIterator it(apps, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext()) files << it.next();
        files.sort();
        for (const QString& file : files) {
            // Desktop IDs of files in subfolders join the folders with "-".
            QString id = QDir(apps).relativeFilePath(file);
            id.chop(8);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seenIds.contains(id)) continue;
            seenIds.insert(id);
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly) || f.size() > 1 << 20) continue;
            const QString text = QString::fromUtf8(f.readAll());
            QHash<QString, QString> keys;
            bool inMain = false;
            for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
                const QString line = rawLine.trimmed();
                if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
                if (line.startsWith(QLatin1Char('['))) {
                    inMain = line == QLatin1String("[Desktop Entry]");
                    continue;
                }
                if (!inMain) continue;
                const qsizetype eq = line.indexOf(QLatin1Char('='));
                if (eq <= 0) continue;
                const QString key = line.left(eq).trimmed();
                if (!keys.contains(key)) keys.insert(key, unescapeValue(QStringView(line).mid(eq + 1).trimmed()));
            }
            if (keys.value(QStringLiteral("Type")) != QLatin1String("Application")) continue;
            if (keys.value(QStringLiteral("Hidden")) == QLatin1String("true")) continue;
            Entry e;
            e.desktopPath = file;
            e.id = id;
            e.name = keys.value(QStringLiteral("Name"));
            e.exec = parseExec(keys.value(QStringLiteral("Exec")));
            e.categories = keys.value(QStringLiteral("Categories")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            if (e.name.isEmpty() || e.exec.isEmpty()) continue;
            e.target = resolveProgram(e.exec, searchPath);
            const QString tryExec = keys.value(QStringLiteral("TryExec"));
            if (e.target.isEmpty() && !tryExec.isEmpty()) e.target = resolveProgram({tryExec}, searchPath);
            if (!e.target.isEmpty()) {
                const QString dir = QFileInfo(e.target).absolutePath();
                if (!isSharedFolder(dir)) e.installDir = dir;
            }
            // The exported entries of both say so in a key of their own.
            e.flatpakId = keys.value(QStringLiteral("X-Flatpak"));
            if (e.flatpakId.isEmpty()) e.flatpakId = flatpakOf(e.exec);
            e.snap = keys.value(QStringLiteral("X-SnapInstanceName"));
            if (e.snap.isEmpty()) e.snap = snapOf(e.exec);
            e.noDisplay = keys.value(QStringLiteral("NoDisplay")) == QLatin1String("true");
            e.onlyShowIn = keys.value(QStringLiteral("OnlyShowIn")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            out->m_entries.append(e);
        }
    }
    for (int i = 0; i < out->m_entries.size(); ++i) {
        const Entry& e = out->m_entries[i];
        out->m_byPath.insert(e.desktopPath, i);
        if (!e.target.isEmpty() && !out->m_byTarget.contains(e.target)) out->m_byTarget.insert(e.target, i);
        if (!e.installDir.isEmpty()) out->m_byDir.append({e.installDir + QLatin1Char('/'), i});
        if (!e.flatpakId.isEmpty() && !out->m_byFlatpak.contains(e.flatpakId)) out->m_byFlatpak.insert(e.flatpakId, i);
        if (!e.snap.isEmpty() && !out->m_bySnap.contains(e.snap)) out->m_bySnap.insert(e.snap, i);
    }
    std::stable_sort(out->m_byDir.begin(), out->m_byDir.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return out;
}

const DesktopEntries::Entry* DesktopEntries::forExecutable(const QString& exe) const {
    if (exe.isEmpty()) return nullptr;
    if (const auto it = m_byTarget.constFind(exe); it != m_byTarget.cend()) return &m_entries[*it];
    for (const auto& [dir, i] : m_byDir)
        if (exe.startsWith(dir)) return &m_entries[i];
    return nullptr;
}

const DesktopEntries::Entry* DesktopEntries::forProcess(const QString& exe, const QString& flatpakId,
                                                        const QString& snap) const {
    if (!flatpakId.isEmpty())
        if (const auto it = m_byFlatpak.constFind(flatpakId); it != m_byFlatpak.cend()) return &m_entries[*it];
    if (!snap.isEmpty())
        if (const auto it = m_bySnap.constFind(snap); it != m_bySnap.cend()) return &m_entries[*it];
    return forExecutable(exe);
}

const DesktopEntries::Entry* DesktopEntries::forDesktopPath(const QString& path) const {
    const auto it = m_byPath.constFind(path);
    return it == m_byPath.cend() ? nullptr : &m_entries[*it];
}

const DesktopEntries::Entry* DesktopEntries::withCategory(const QString& category) const {
    for (const Entry& e : m_entries)
        if (e.categories.contains(category)) return &e;
    return nullptr;
}
