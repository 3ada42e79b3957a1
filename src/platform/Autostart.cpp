#include "platform/Autostart.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Autostart {
namespace {

QString configHome() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // XDG base directories must be absolute; a relative value is ignored.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

// The value of `key` in the [Desktop Entry] group, trimmed; empty when absent.
QString entryValue(const QString& text, const QString& key) {
    bool inGroup = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inGroup) continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
    }
    return {};
}

}  // namespace

QString entryPath() { return configHome() + QStringLiteral("/autostart/vorla.desktop"); }

bool isEnabled() {
    QFile f(entryPath());
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QString text = QString::fromUtf8(f.readAll());
    if (entryValue(text, QStringLiteral("Hidden")) == QLatin1String("true")) return false;
    if (entryValue(text, QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false")) return false;
    return true;
}

QString execArgument(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = argument.isEmpty();
    for (const QChar c : argument)
        if (reserved.contains(c)) quote = true;
    QString arg;
    if (quote) {
        arg = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                arg += QLatin1Char('\\');
            arg += c;
        }
        arg += QLatin1Char('"');
    } else {
        arg = argument;
    }
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The string escapes of the file format come on top of the quoting: a
    // backslash inside quotes ends up as four.
    QString out;
    for (const QChar c : arg) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QString entryText(const QString& program) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Vorla\n"
               "Comment=System monitor in the tray\n"
               "Exec=%1\n"
               "Icon=vorla\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(program));
}

std::optional<QString> setEnabled(bool on, const QString& program) {
    const QString path = entryPath();
    if (!on) {
        if (!QFileInfo::exists(path)) return std::nullopt;
        QFile f(path);
        if (f.remove()) return std::nullopt;
        qCWarning(lcPlatform) << "cannot remove the autostart entry" << path << f.errorString();
        return f.errorString();
    }
    if (program.isEmpty()) return QStringLiteral("the program's path is unknown");
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        qCWarning(lcPlatform) << "cannot create" << dir;
        return QStringLiteral("cannot create %1").arg(dir);
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        qCWarning(lcPlatform) << "cannot write the autostart entry" << path << f.errorString();
        return f.errorString();
    }
    f.write(entryText(program).toUtf8());
    if (!f.commit()) {
        qCWarning(lcPlatform) << "cannot save the autostart entry" << path << f.errorString();
        return f.errorString();
    }
    return std::nullopt;
}

std::optional<QString> setEnabled(bool on) { return setEnabled(on, QCoreApplication::applicationFilePath()); }

}  // namespace Autostart
