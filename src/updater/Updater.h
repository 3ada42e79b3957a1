#pragma once
// Keeps Vorla current from the release host's list of releases: the query at
// launch or on demand, the choice of the newest eligible release, and the
// installation of its package (download, checksum, safe unpacking, swap and
// relaunch). One object for the process, main thread only; views redraw on
// `changed`.

#include "updater/Fetch.h"
#include "updater/Package.h"
#include "updater/Release.h"
#include "updater/Replacement.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Defaults;
class QNetworkAccessManager;

class Updater : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { idle, checking, upToDate, available, noReleases, downloading, installing, error };
        Kind kind = Kind::idle;
        double fraction = 0;  // downloading
        QString text;         // error, in English
        bool operator==(const State& o) const {
            return kind == o.kind && (kind != Kind::downloading || fraction == o.fraction) &&
                   (kind != Kind::error || text == o.text);
        }
        static State of(Kind k) { return State{k, 0, {}}; }
        static State downloading(double f) { return State{Kind::downloading, f, {}}; }
        static State error(const QString& t) { return State{Kind::error, 0, t}; }
    };

    // Installation failures the user is told about: 1 checksum mismatch,
    // 2 not unpacked, 3 no valid Vorla.app, 4 no permission to replace,
    // 5 no checksum file, 6 the new program told no version in time, 7 it
    // told another version, 8 its application library does not load (or is
    // not Vorla's), 9 the library was built as another version.
    static QString errorText(int code);

    // The process's updater, on the process's settings ("update.*").
    static Updater& shared();
    // Tests make their own, on settings of their own.
    explicit Updater(Defaults& settings, QObject* parent = nullptr);

    const State& state() const { return m_state; }
    const std::optional<Release>& latest() const { return m_latest; }
    std::optional<QDateTime> lastChecked() const;

    bool autoCheck() const;
    bool autoInstall() const;
    bool includePrerelease() const;
    void setAutoCheck(bool on);
    void setAutoInstall(bool on);
    void setIncludePrerelease(bool on);

    // At launch: starts a silent query when automatic checks are on and the
    // last answered one is 6 hours old or more. Returns at once, telling
    // whether a query was started.
    bool autoCheckIfNeeded();
    // One query; a silent one changes nothing when it fails.
    QCoro::Task<void> check(bool silent);
    // Downloads, verifies and installs `latest`; every outcome that does not
    // end the process is left in `state`.
    QCoro::Task<void> install();
    // At start-up, before this process installs anything: removes what an
    // installation cut short (killed, power lost) left behind, namely staging
    // and old copies beside the installed one, work folders and package files
    // in the temporary folder; never what was kept for the user to move by
    // hand (no permission to replace), never another user's. The items are
    // chosen at once; the removal runs in the background.
    QFuture<void> removeLeftovers();
    // What removeLeftovers() would remove now; nothing while an installation runs.
    QStringList leftovers() const;
    void stamp();

    bool updateAvailable() const;
    // The running copy's version and build number (the About card shows the same).
    static QString currentVersion();
    static QString currentBuild();

    // ---- Where the installation meets the machine (replaceable for tests)
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    // The installed Vorla.app to replace; empty (a copy run from the build
    // tree) is never replaced.
    void setBundlePath(const QString& path) { m_bundle = path; }
    QString bundlePath() const { return m_bundle; }
    void setRunningIdentifier(const QString& id) { m_identifier = id; }
    // The process the hand-over waits for (default this one), what the
    // relaunched copy is given, and where its output goes.
    void setHandOver(qint64 waitPid, const QStringList& relaunchArguments, const QString& logFile);
    // How long the new copy's program may take to tell its version.
    void setVersionTimeout(int ms) { m_versionTimeoutMs = ms; }
    // How long the release host and the download hosts may stay silent.
    void setSilenceLimits(int queryMs, int downloadMs) {
        m_querySilenceMs = queryMs;
        m_downloadSilenceMs = downloadMs;
    }
    // Shows a folder in the file manager.
    void setRevealer(std::function<void(const QString& path)> reveal) { m_reveal = std::move(reveal); }
    // The request of the release query.
    static QUrl releasesUrl();
    // Shows a given state and release without asking anyone (previews and view tests).
    void preview(const State& state, std::optional<Release> latest);
    // The temporary items of the last installation (kept after a failure).
    QString lastPackageFile() const { return m_packageFile; }
    QString lastWorkFolder() const { return m_workFolder; }

signals:
    void changed();
    // The replacement is in place and the hand-over waits: quit through the
    // normal quit path.
    void quitRequested();

private:
    // The steps of install(), in order. Each leaves its failure in `state`
    // and answers whether the installation goes on.
    struct Links {
        QUrl package;
        QUrl checksum;
        QStringList hosts;  // the hosts both may come from
    };
    std::optional<Links> downloadLinks();
    QCoro::Task<bool> download(QUrl url, QStringList hosts);  // into lastPackageFile()
    QCoro::Task<bool> verify(QUrl checksumUrl, QStringList hosts);
    QCoro::Task<Package::Unpacked> unpack();  // into lastWorkFolder(), checked
    QCoro::Task<bool> answersAsNewVersion(Package::Unpacked unpacked);
    bool mayReplace(const QString& newBundle);
    std::optional<Replacement::Result> swap(const QString& newBundle);
    bool handOver(const Replacement::Result& swapped);

    void setState(const State& s);
    void fail(const QString& text);
    // Marks the work folder (and through it the package file) as the user's to take.
    void keepForUser();
    QDateTime now() const;
    QNetworkAccessManager* nam();
    static void revealInFileManager(const QString& path);

    State m_state;
    std::optional<Release> m_latest;
    QNetworkAccessManager* m_nam = nullptr;
    std::function<QDateTime()> m_now;
    Defaults& m_settings;
    QString m_bundle;
    QString m_identifier;
    qint64 m_waitPid = 0;
    QStringList m_relaunchArgs;
    QString m_logFile;
    std::function<void(const QString&)> m_reveal;
    QString m_packageFile;
    QString m_workFolder;
    int m_versionTimeoutMs;
    int m_querySilenceMs = 15000;
    int m_downloadSilenceMs = Fetch::defaultSilenceMs;
};
