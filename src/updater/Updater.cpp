#include "updater/Updater.h"

#include "platform/AppVersion.h"
#include "platform/Async.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/OutsideAddresses.h"
#include "updater/Fetch.h"
#include "updater/Package.h"
#include "updater/Replacement.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QDBusConnectionInterface>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

using Kind = Updater::State::Kind;
using Settings::Key;

QString Updater::errorText(int code) {
    switch (code) {
    case 1: return QStringLiteral("Checksum mismatch. Update rejected.");
    case 2: return QStringLiteral("Could not unpack the update.");
    case 3: return QStringLiteral("The package does not contain a valid Vorla.app.");
    case 4:
        return QStringLiteral(
            "No permission to replace the app here. The new version was opened in your file manager - install "
            "it with scripts/install.sh or move it to ~/.local/opt.");
    case 5: return QStringLiteral("This release has no .sha256 checksum file. Update rejected.");
    case 6: return QStringLiteral("The new version's program did not report its version in time. Update rejected.");
    case 7:
        return QStringLiteral(
            "The new version's program reports a different version than its package. Update rejected.");
    case 8:
        return QStringLiteral(
            "The new version's application library does not load or is not Vorla's. Update rejected.");
    case 9:
        return QStringLiteral(
            "The new version's application library was built as a different version than its package. Update "
            "rejected.");
    }
    return {};
}

Updater& Updater::shared() {
    static Updater* instance = new Updater(Defaults::shared());
    return *instance;
}

Updater::Updater(Defaults& settings, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_bundle(AppVersion::bundlePath()),
      m_identifier(AppVersion::identifier()),
      m_waitPid(::getpid()),
      m_reveal(&Updater::revealInFileManager),
      m_versionTimeoutMs(Package::versionTimeoutMs) {}

QString Updater::currentVersion() { return AppVersion::version(); }
QString Updater::currentBuild() { return AppVersion::build(); }

void Updater::setHandOver(qint64 waitPid, const QStringList& relaunchArguments, const QString& logFile) {
    m_waitPid = waitPid;
    m_relaunchArgs = relaunchArguments;
    m_logFile = logFile;
}

std::optional<QDateTime> Updater::lastChecked() const {
    const QJsonValue v = m_settings.value(Settings::name(Key::UpdateLastChecked));
    if (!v.isDouble()) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(v.toDouble() * 1000.0));
}

bool Updater::autoCheck() const { return m_settings.flag(Key::UpdateAuto); }
bool Updater::autoInstall() const { return m_settings.flag(Key::UpdateAutoInstall); }
bool Updater::includePrerelease() const { return m_settings.flag(Key::UpdatePre); }

void Updater::setAutoCheck(bool on) {
    m_settings.set(Key::UpdateAuto, on);
    emit changed();
}
void Updater::setAutoInstall(bool on) {
    m_settings.set(Key::UpdateAutoInstall, on);
    emit changed();
}
void Updater::setIncludePrerelease(bool on) {
    m_settings.set(Key::UpdatePre, on);
    emit changed();
}

QDateTime Updater::now() const { return m_now ? m_now() : QDateTime::currentDateTimeUtc(); }

void Updater::stamp() {
    m_settings.set(Key::UpdateLastChecked, double(now().toMSecsSinceEpoch()) / 1000.0);
    emit changed();
}

bool Updater::updateAvailable() const { return m_latest && Versions::isNewer(m_latest->version(), currentVersion()); }

void Updater::setState(const State& s) {
    m_state = s;
    emit changed();
}

void Updater::preview(const State& state, std::optional<Release> latest) {
    m_latest = std::move(latest);
    setState(state);
}

void Updater::fail(const QString& text) {
    qCWarning(lcUpdate) << "update failed:" << text;
    setState(State::error(text));
}

QNetworkAccessManager* Updater::nam() {
    if (!m_nam) m_nam = new QNetworkAccessManager(this);
    return m_nam;
}

QUrl Updater::releasesUrl() {
    QString base = releasesApi();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return QUrl(base + QStringLiteral("/repos/") + releaseOwner() + QLatin1Char('/') + releaseRepo() +
                QStringLiteral("/releases?per_page=10"));
}

bool Updater::autoCheckIfNeeded() {
    if (!autoCheck()) return false;
    if (const auto last = lastChecked(); last && last->secsTo(now()) < 21600) return false;
    QMetaObject::invokeMethod(
        this, [this] { check(true); }, Qt::QueuedConnection);
    return true;
}

QCoro::Task<void> Updater::check(bool silent) {
    QNetworkRequest request(releasesUrl());
    QNetworkReply* reply = nullptr;
    int status = 0;
    QByteArray body;
    QString error;
    std::optional<QList<Release>> list;
    std::optional<Release> newest;
    const bool pre = includePrerelease();

    if (!silent) setState(State::of(Kind::checking));
    request.setRawHeader("Accept", "application/vnd.github+json");
    request.setRawHeader("User-Agent", "Vorla-Updater");
    request.setTransferTimeout(m_querySilenceMs);
    reply = nam()->get(request);
    co_await qCoro(reply, &QNetworkReply::finished);
    reply->deleteLater();
    status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    body = reply->readAll();

    if (status == 0) {
        error =
            Fetch::timedOut(reply) ? QStringLiteral("The release host did not answer in time.") : reply->errorString();
    } else if (status == 404) {
        m_latest.reset();
        stamp();
        setState(State::of(Kind::noReleases));
        co_return;
    } else if (status == 200) {
        list = ReleaseJson::parseList(body, &error);
        if (list) {
            for (const Release& r : *list) {
                if (r.draft || (r.prerelease && !pre)) continue;
                if (!newest || Versions::isNewer(r.version(), newest->version())) newest = r;
            }
            m_latest = newest;
            stamp();
            if (!newest) {
                setState(State::of(Kind::noReleases));
                co_return;
            }
            setState(
                State::of(Versions::isNewer(newest->version(), currentVersion()) ? Kind::available : Kind::upToDate));
            if (m_state.kind == Kind::available && autoInstall()) co_await install();
            co_return;
        }
    } else {
        error = QStringLiteral("GitHub returned HTTP ") + QString::number(status);
    }
    qCDebug(lcUpdate) << "release query failed:" << error;
    if (!silent) setState(State::error(error));
}

QCoro::Task<void> Updater::install() {
    // Each step reports its own failure in `state` and answers whether to go on.
    const std::optional<Links> links = downloadLinks();
    bool ok = false;
    Package::Unpacked unpacked;
    std::optional<Replacement::Result> swapped;

    if (!links) co_return;
    ok = co_await download(links->package, links->hosts);
    if (!ok) co_return;
    ok = co_await verify(links->checksum, links->hosts);
    if (!ok) co_return;
    unpacked = co_await unpack();
    if (!unpacked.ok()) co_return;
    ok = co_await answersAsNewVersion(unpacked);
    if (!ok) co_return;
    if (!mayReplace(unpacked.bundle)) co_return;
    swapped = swap(unpacked.bundle);
    if (!swapped || !handOver(*swapped)) co_return;
    emit quitRequested();
}

std::optional<Updater::Links> Updater::downloadLinks() {
    std::optional<Release::Asset> package;
    std::optional<Release::Asset> checksum;
    Links links{{}, {}, releaseHosts()};
    const QStringList& hosts = links.hosts;

    if (m_latest) package = m_latest->package();
    if (package) links.package = QUrl(package->browserDownloadUrl, QUrl::StrictMode);
    if (!package || !links.package.isValid() || links.package.isRelative()) {
        fail(QStringLiteral("This release has no .zip update package."));
        return std::nullopt;
    }
    if (!DownloadHosts::allowed(links.package, hosts)) {
        fail(QStringLiteral("Unexpected download host."));
        return std::nullopt;
    }
    // Without a checksum nothing vouches for what arrives: refused before anything is fetched.
    checksum = m_latest->checksum();
    if (!checksum) {
        fail(errorText(5));
        return std::nullopt;
    }
    links.checksum = QUrl(checksum->browserDownloadUrl, QUrl::StrictMode);
    if (!links.checksum.isValid() || links.checksum.isRelative()) {
        fail(errorText(1));
        return std::nullopt;
    }
    if (!DownloadHosts::allowed(links.checksum, hosts)) {
        fail(QStringLiteral("Unexpected download host."));
        return std::nullopt;
    }
    return links;
}

QCoro::Task<bool> Updater::download(QUrl url, QStringList hosts) {
    QFile* file = nullptr;
    Fetch* fetch = nullptr;

    setState(State::downloading(0));
    m_packageFile = QDir::tempPath() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                    QStringLiteral(".zip");
    // Recorded before it exists: the clean-up at a later start removes only
    // package files Vorla made, never a user's file that looks like one.
    {
        QJsonArray made = m_settings.get(Key::UpdatePackages).toArray();
        made.append(m_packageFile);
        m_settings.set(Key::UpdatePackages, made);
    }
    file = new QFile(m_packageFile, this);
    // Unbuffered: a failed write fails at once, with its own reason.
    if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
        fail(file->errorString());
        file->deleteLater();
        co_return false;
    }
    fetch = new Fetch(nam(), url, hosts, file, this);
    fetch->setSilenceLimit(m_downloadSilenceMs);
    connect(fetch, &Fetch::progress, this, [this](double f) { setState(State::downloading(f)); });
    fetch->start();
    co_await qCoro(fetch, &Fetch::finished);
    file->close();
    file->deleteLater();
    fetch->deleteLater();
    if (!fetch->ok()) {
        fail(fetch->error());
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> Updater::verify(QUrl checksumUrl, QStringList hosts) {
    Fetch* fetch = new Fetch(nam(), checksumUrl, hosts, nullptr, this);
    fetch->setSilenceLimit(m_downloadSilenceMs);
    QString expected;
    QFuture<Package::Digest> hashing;
    Package::Digest actual;

    fetch->start();
    co_await qCoro(fetch, &Fetch::finished);
    fetch->deleteLater();
    if (!fetch->ok()) {
        fail(fetch->error());
        co_return false;
    }
    if (fetch->status() != 200) {
        fail(errorText(1));
        co_return false;
    }
    expected = Package::expectedDigest(fetch->body());
    // Started outside the awaiting expression: no temporary with a destructor lives across the suspension.
    hashing = Async::run([path = m_packageFile] { return Package::digestOf(path); });
    actual = co_await hashing;
    if (!actual.error.isEmpty()) {
        fail(actual.error);
        co_return false;
    }
    if (expected != actual.hex) {
        fail(errorText(1));
        co_return false;
    }
    co_return true;
}

QCoro::Task<Package::Unpacked> Updater::unpack() {
    QFuture<Package::Unpacked> unpacking;
    Package::Unpacked unpacked;

    setState(State::of(Kind::installing));
    m_workFolder =
        QDir::tempPath() + QStringLiteral("/vorla-update-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Recorded before it exists, as the package file: a later start removes
    // only work folders Vorla made, never a user's folder of the same shape.
    {
        QJsonArray made = m_settings.get(Key::UpdateWorkFolders).toArray();
        made.append(m_workFolder);
        m_settings.set(Key::UpdateWorkFolders, made);
    }
    if (!QDir().mkpath(m_workFolder)) {
        fail(QStringLiteral("Could not create ") + m_workFolder);
        co_return unpacked;
    }
    unpacking = Async::run([archive = m_packageFile, work = m_workFolder, id = m_identifier] {
        return Package::unpackAndCheck(archive, work, id);
    });
    unpacked = co_await unpacking;
    if (!unpacked.ok()) {
        qCWarning(lcUpdate) << "package refused:" << unpacked.why;
        // A disk that failed is no fault of the package: its own description.
        fail(unpacked.code ? errorText(unpacked.code) : unpacked.why);
    }
    co_return unpacked;
}

QCoro::Task<bool> Updater::answersAsNewVersion(Package::Unpacked unpacked) {
    // A package that only looks right never takes the place of a working copy:
    // its program must start and say it is this version.
    const Package::VersionAnswer told =
        co_await Package::answersAsItsVersion(unpacked.bundle, unpacked.info, m_versionTimeoutMs);
    if (!told.ok()) {
        qCWarning(lcUpdate) << "package refused:" << told.why;
        fail(errorText(told.code));
        co_return false;
    }
    co_return true;
}

bool Updater::mayReplace(const QString& newBundle) {
    QString why;
    if (!m_bundle.isEmpty() && Replacement::validTarget(m_bundle, &why) &&
        ::access(QFile::encodeName(QFileInfo(m_bundle).absolutePath()).constData(), W_OK) == 0)
        return true;
    // The user moves the new copy by hand; it stays in the work folder for that.
    qCDebug(lcUpdate) << "not replacing" << m_bundle << why;
    keepForUser();
    if (m_reveal) m_reveal(newBundle);
    fail(errorText(4));
    return false;
}

std::optional<Replacement::Result> Updater::swap(const QString& newBundle) {
    Replacement::Result swapped = Replacement::replace(m_bundle, newBundle);
    if (!swapped.ok) {
        fail(swapped.error);
        return std::nullopt;
    }
    return swapped;
}

bool Updater::handOver(const Replacement::Result& swapped) {
    qint64 scriptPid = 0;
    // The script waits for this process to end, then starts the new copy (or
    // puts the old one back).
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"),
                                 Replacement::handOverArguments(m_waitPid, m_bundle, swapped.oldCopy, m_workFolder,
                                                                m_packageFile, m_logFile, m_relaunchArgs),
                                 QStringLiteral("/"), &scriptPid)) {
        Replacement::undo(m_bundle, swapped);
        fail(QStringLiteral("Could not start the hand-over to the new version."));
        return false;
    }
    qCDebug(lcUpdate) << "hand-over started, pid" << scriptPid;
    return true;
}

namespace {
// Inside a work folder that stays for the user; holds the package file's name.
const QString keptMarker = QStringLiteral(".vorla-kept");
}  // namespace

void Updater::keepForUser() {
    QFile marker(m_workFolder + QLatin1Char('/') + keptMarker);
    if (marker.open(QIODevice::WriteOnly)) marker.write(QFile::encodeName(QFileInfo(m_packageFile).fileName()));
}

namespace {
const QRegularExpression& packageName() {
    static const QRegularExpression re(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.zip$"));
    return re;
}

// The package files or work folders this user's Vorla recorded as made.
QStringList recorded(const Defaults& settings, Key key) {
    QStringList out;
    for (const QJsonValue& v : settings.get(key).toArray())
        if (v.isString()) out << v.toString();
    return out;
}
QStringList recordedPackages(const Defaults& settings) { return recorded(settings, Key::UpdatePackages); }

bool ownedBy(const QString& path, bool dir) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid == ::geteuid() &&
           (dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}
}  // namespace

QStringList Updater::leftovers() const {
    static const QRegularExpression workName(
        QStringLiteral("^vorla-update-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QStringList found;
    if (m_state.kind == Kind::downloading || m_state.kind == Kind::installing) return found;
    found = Replacement::leftoversBeside(m_bundle);
    // A folder kept for the user keeps its package file too, whoever made it.
    QStringList kept;
    const QString temp = QDir::tempPath();
    for (const QString& name :
         QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString path = temp + QLatin1Char('/') + name;
        if (!workName.match(name).hasMatch() || !ownedBy(path, true)) continue;
        QFile marker(path + QLatin1Char('/') + keptMarker);
        if (marker.open(QIODevice::ReadOnly)) kept << QFile::decodeName(marker.read(256)).trimmed();
    }
    // Work folders, like package files, lie in the temporary folder among
    // the user's own: only those Vorla recorded as made go.
    for (const QString& path : recorded(m_settings, Key::UpdateWorkFolders)) {
        if (!workName.match(QFileInfo(path).fileName()).hasMatch() || !ownedBy(path, true)) continue;
        if (QFileInfo::exists(path + QLatin1Char('/') + keptMarker)) continue;
        found << path;
    }
    // Package files lie loose in the temporary folder among the user's own
    // files: only those Vorla recorded as made go.
    for (const QString& path : recordedPackages(m_settings)) {
        const QFileInfo info(path);
        if (packageName().match(info.fileName()).hasMatch() && !kept.contains(info.fileName()) && ownedBy(path, false))
            found << path;
    }
    return found;
}

QFuture<void> Updater::removeLeftovers() {
    const QStringList items = leftovers();
    if (!items.isEmpty()) qCInfo(lcUpdate) << "removing what an interrupted update left:" << items;
    // The record keeps only the package files that stay (kept for the user).
    QJsonArray still;
    for (const QString& path : recordedPackages(m_settings))
        if (!items.contains(path) && QFileInfo::exists(path)) still.append(path);
    if (still != m_settings.get(Key::UpdatePackages).toArray()) {
        if (still.isEmpty())
            m_settings.remove(Key::UpdatePackages);
        else
            m_settings.set(Key::UpdatePackages, still);
    }
    QJsonArray folders;
    for (const QString& path : recorded(m_settings, Key::UpdateWorkFolders))
        if (!items.contains(path) && QFileInfo::exists(path)) folders.append(path);
    if (folders != m_settings.get(Key::UpdateWorkFolders).toArray()) {
        if (folders.isEmpty())
            m_settings.remove(Key::UpdateWorkFolders);
        else
            m_settings.set(Key::UpdateWorkFolders, folders);
    }
    return Async::run([items] {
        for (const QString& path : items) {
            // Links are removed, never followed.
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
    });
}

void Updater::revealInFileManager(const QString& path) {
    // The file manager's own interface selects the item; without it, its folder opens.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")).value() && bus.send(call))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}
