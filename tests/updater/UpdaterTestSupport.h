#pragma once
// What the updater's tests share: a fake host wired in as the release API and
// download host, release JSON built from a few fields, and running the scripts.

#include "FakeReleaseHost.h"
#include "TestUtil.h"
#include "platform/Defaults.h"
#include "updater/Updater.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

struct ReleaseSpec {
    QString tag;
    bool prerelease = false;
    bool draft = false;
    QList<QPair<QString, QString>> assets = {};  // name, address
    qint64 size = 1000;
};

inline QByteArray releasesJson(const QList<ReleaseSpec>& specs) {
    QJsonArray list;
    for (const ReleaseSpec& s : specs) {
        QJsonArray assets;
        for (const auto& [name, url] : s.assets)
            assets.append(QJsonObject{{"name", name}, {"size", double(s.size)}, {"browser_download_url", url}});
        list.append(QJsonObject{{"tag_name", s.tag},
                                {"name", "Release " + s.tag},
                                {"body", "Notes"},
                                {"published_at", "2024-05-01T09:30:00Z"},
                                {"html_url", "https://github.com/vorla/vorla/releases/" + s.tag},
                                {"prerelease", s.prerelease},
                                {"draft", s.draft},
                                {"assets", assets}});
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

inline const QString kReleasesPath = QStringLiteral("/repos/vorla/vorla/releases?per_page=10");

// Points the updater at the host; settings start empty.
inline void useHost(const FakeReleaseHost& host) {
    resetDefaults();
    qputenv("VORLA_RELEASES_API", host.base().toUtf8());
    qputenv("VORLA_RELEASE_HOSTS", "127.0.0.1");
}

// A program's exit status and its merged output; -1 when it did not finish.
struct Outcome {
    int code = -1;
    QString out;
};
inline Outcome runIn(const QProcessEnvironment& env, const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(300000)) return {};
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
