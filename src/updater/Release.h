#pragma once
// One release of the host's release list, how its JSON is read, which of its
// files is the package, how version texts compare, and which download
// addresses may be followed.

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

struct Release {
    struct Asset {
        QString name;
        qint64 size = 0;
        QString browserDownloadUrl;

        bool operator==(const Asset&) const = default;
    };

    QString tagName;
    std::optional<QString> name;
    std::optional<QString> body;
    std::optional<QString> publishedAt;
    QString htmlUrl;
    bool prerelease = false;
    bool draft = false;
    QList<Asset> assets;

    // The asset to install: the first ".zip" whose name has "update", else the first ".zip".
    std::optional<Asset> package() const;
    // The first ".sha256" asset.
    std::optional<Asset> checksum() const;
    // The tag without leading and trailing "v", "V" and spaces.
    QString version() const;

    bool operator==(const Release&) const = default;
};

namespace ReleaseJson {
// The whole list, or none when any release or asset lacks a required key or
// has one of the wrong type; `error` then says which.
std::optional<QList<Release>> parseList(const QByteArray& body, QString* error = nullptr);
}  // namespace ReleaseJson

namespace Versions {
// Leading and trailing "v", "V" and spaces removed.
QString strip(const QString& tag);
// The numeric parts of a version text: "1.2.x" is {1, 2, 0}, "1.3-beta" is {1, 3}.
QList<qint64> parts(const QString& version);
// True when a is strictly newer than b; missing parts count as 0.
bool isNewer(const QString& a, const QString& b);
}  // namespace Versions

namespace DownloadHosts {
// A package or checksum address may be fetched from `url`: https to an
// allowed host or a sub-domain of one ("." before it), or plain http to a
// loopback address that is itself on the list (test hosts).
bool allowed(const QUrl& url, const QStringList& hosts);
}  // namespace DownloadHosts
