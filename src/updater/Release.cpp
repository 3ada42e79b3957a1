#include "updater/Release.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

std::optional<Release::Asset> Release::package() const {
    for (const Asset& a : assets) {
        const QString n = a.name.toLower();
        if (n.endsWith(QLatin1String(".zip")) && n.contains(QLatin1String("update"))) return a;
    }
    for (const Asset& a : assets)
        if (a.name.toLower().endsWith(QLatin1String(".zip"))) return a;
    return std::nullopt;
}

std::optional<Release::Asset> Release::checksum() const {
    for (const Asset& a : assets)
        if (a.name.toLower().endsWith(QLatin1String(".sha256"))) return a;
    return std::nullopt;
}

QString Release::version() const { return Versions::strip(tagName); }

namespace ReleaseJson {
namespace {
std::optional<QString> optionalText(const QJsonObject& o, const char* key, bool* ok) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) *ok = false;
    return v.toString();
}
}  // namespace

std::optional<QList<Release>> parseList(const QByteArray& body, QString* error) {
    auto fail = [error](const QString& why) -> std::optional<QList<Release>> {
        if (error) *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) return fail(parseError.errorString());
    if (!doc.isArray()) return fail(QStringLiteral("The release list is not a JSON array."));
    QList<Release> out;
    for (const QJsonValue& item : doc.array()) {
        if (!item.isObject()) return fail(QStringLiteral("A release is not a JSON object."));
        const QJsonObject o = item.toObject();
        auto required = [&](const char* key, bool (QJsonValue::*is)() const) {
            return (o.value(QLatin1String(key)).*is)();
        };
        if (!required("tag_name", &QJsonValue::isString) || !required("html_url", &QJsonValue::isString) ||
            !required("prerelease", &QJsonValue::isBool) || !required("draft", &QJsonValue::isBool) ||
            !required("assets", &QJsonValue::isArray))
            return fail(QStringLiteral("A release lacks a required field."));
        Release r;
        bool ok = true;
        r.tagName = o.value(QLatin1String("tag_name")).toString();
        r.name = optionalText(o, "name", &ok);
        r.body = optionalText(o, "body", &ok);
        r.publishedAt = optionalText(o, "published_at", &ok);
        if (!ok) return fail(QStringLiteral("A release field has the wrong type."));
        r.htmlUrl = o.value(QLatin1String("html_url")).toString();
        r.prerelease = o.value(QLatin1String("prerelease")).toBool();
        r.draft = o.value(QLatin1String("draft")).toBool();
        for (const QJsonValue& av : o.value(QLatin1String("assets")).toArray()) {
            const QJsonObject a = av.toObject();
            const QJsonValue size = a.value(QLatin1String("size"));
            const bool integral = size.isDouble() && size.toDouble() == double(qint64(size.toDouble()));
            if (!av.isObject() || !a.value(QLatin1String("name")).isString() || !integral ||
                !a.value(QLatin1String("browser_download_url")).isString())
                return fail(QStringLiteral("An asset lacks a required field."));
            r.assets.append({a.value(QLatin1String("name")).toString(), qint64(size.toDouble()),
                             a.value(QLatin1String("browser_download_url")).toString()});
        }
        out.append(r);
    }
    return out;
}
}  // namespace ReleaseJson

namespace Versions {

QString strip(const QString& tag) {
    auto trimmed = [](QChar c) { return c == QLatin1Char('v') || c == QLatin1Char('V') || c == QLatin1Char(' '); };
    qsizetype from = 0, to = tag.size();
    while (from < to && trimmed(tag[from])) ++from;
    while (to > from && trimmed(tag[to - 1])) --to;
    return tag.mid(from, to - from);
}

QList<qint64> parts(const QString& version) {
    const QStringList dashed = strip(version).split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (dashed.isEmpty()) return {};
    static const QRegularExpression number(QStringLiteral("^\\+?[0-9]+$"));
    QList<qint64> out;
    for (const QString& piece : dashed.first().split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 n = number.match(piece).hasMatch() ? piece.toLongLong(&ok) : 0;
        out.append(ok ? n : 0);
    }
    return out;
}

bool isNewer(const QString& a, const QString& b) {
    const QList<qint64> pa = parts(a), pb = parts(b);
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const qint64 x = i < pa.size() ? pa[i] : 0;
        const qint64 y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

}  // namespace Versions

namespace DownloadHosts {

bool allowed(const QUrl& url, const QStringList& hosts) {
    if (!url.isValid() || !url.userInfo().isEmpty()) return false;
    const QString host = url.host().toLower();
    if (host.isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    bool listed = false;
    for (const QString& h : hosts)
        if (host == h || host.endsWith(QLatin1Char('.') + h)) listed = true;
    if (!listed) return false;
    if (scheme == QLatin1String("https")) return true;
    // Plain http only reaches a test host on this machine.
    return scheme == QLatin1String("http") && QHostAddress(host).isLoopback();
}

}  // namespace DownloadHosts
