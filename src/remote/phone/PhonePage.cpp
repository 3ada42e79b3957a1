#include "remote/phone/PhonePage.h"

#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <map>

namespace {

// Read once, shared by every answer: the files never change while the program runs.
const std::map<QByteArray, QByteArray>& contents() {
    static const std::map<QByteArray, QByteArray> files = [] {
        std::map<QByteArray, QByteArray> out;
        QDirIterator it(QStringLiteral(":/phone"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = it.next();
            QFile f(name);
            if (f.open(QIODevice::ReadOnly)) out.emplace(name.mid(1).toUtf8(), f.readAll());  // "/phone/…"
        }
        return out;
    }();
    return files;
}

}  // namespace

namespace PhonePage {

bool owns(QByteArrayView path) { return path == "/phone" || path.startsWith("/phone/"); }

QByteArray typeOf(QByteArrayView name) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
    };
    for (const auto& [ending, type] : types)
        if (name.endsWith(ending)) return type;
    return "text/plain; charset=utf-8";  // the licences
}

std::optional<Asset> find(QByteArrayView path) {
    if (!owns(path)) return std::nullopt;
    const QByteArray name =
        path == "/phone" || path == "/phone/" ? QByteArray("/phone/index.html") : path.toByteArray();
    // Plain names only: no climbing out, no doubled or trailing separators.
    static const QRegularExpression plain(QStringLiteral("\\A/phone(/[A-Za-z0-9_-][A-Za-z0-9_.-]*)+\\z"));
    if (!plain.match(QString::fromLatin1(name)).hasMatch() || name.contains("/..")) return std::nullopt;
    const auto it = contents().find(name);
    if (it == contents().end()) return std::nullopt;
    return Asset{typeOf(name), it->second};
}

QStringList files() {
    QStringList out;
    for (const auto& [name, body] : contents()) out << QString::fromUtf8(name);
    return out;
}

}  // namespace PhonePage
