#include "LogCapture.h"
#include "TestUtil.h"

#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

// The settings' warnings.
struct SettingsWarnings : LogCapture {
    SettingsWarnings() : LogCapture("vorla.settings") {}
};

class DefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { resetDefaults(); }
    void TearDown() override { resetDefaults(); }
};

TEST_F(DefaultsTest, ValuesKeepTheirJsonType) {
    auto& d = Defaults::shared();
    d.set("interval", 3);
    d.set("showDock", false);
    d.set("lang", "ms");
    d.set("remotePort", "8765");
    EXPECT_EQ(d.number("interval"), 3.0);
    EXPECT_FALSE(d.number("remotePort").has_value()) << "text is not a number";
    EXPECT_EQ(d.string("lang"), "ms");
    EXPECT_EQ(d.string("interval"), "");
    EXPECT_FALSE(d.boolValue("showDock"));
    EXPECT_TRUE(d.contains("showDock"));
    EXPECT_FALSE(d.boolValue("absent"));
    EXPECT_TRUE(d.value("absent").isUndefined());
    d.set("debugCloseWindow", "true");
    EXPECT_FALSE(d.boolValue("debugCloseWindow")) << "only a stored Boolean reads as true";
}

TEST_F(DefaultsTest, WritesAtomicallyWithPrivateMode) {
    auto& d = Defaults::shared();
    QSignalSpy spy(&d, &Defaults::changed);
    d.set("remoteToken", "secret-code");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "remoteToken");
    const QFileInfo info(d.path());
    ASSERT_TRUE(info.exists());
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    QFile f(d.path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object().value("remoteToken").toString(), "secret-code");
    d.remove("remoteToken");
    EXPECT_EQ(spy.count(), 2);
    d.remove("remoteToken");
    EXPECT_EQ(spy.count(), 2) << "removing an absent key announces nothing";
    d.open(d.path());
    EXPECT_FALSE(d.contains("remoteToken"));
}

TEST_F(DefaultsTest, UnreadableFileIsMovedAsideNotOverwritten) {
    struct Case {
        const char* what;
        QByteArray text;
        bool keptAside;
    };
    const Case cases[] = {
        {"a closing brace short", R"({"tempUnit": "C", "remoteToken": "pair-code")", true},
        {"an array", R"([{"remoteToken": "pair-code"}])", true},
        {"not JSON", "remoteToken = pair-code\n", true},
        {"empty", "", false},
        {"blank", " \n", false},
    };
    auto& d = Defaults::shared();
    QDir dir = QFileInfo(d.path()).absoluteDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& old : dir.entryList({"settings.json.bad-*"}, QDir::Files)) dir.remove(old);
        {
            QFile f(d.path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.text);
        }
        d.open(d.path());
        EXPECT_TRUE(d.keys().isEmpty()) << "starts from the defaults";
        EXPECT_EQ(!d.setAsidePath().isEmpty(), c.keptAside) << "the window names the kept file";
        d.set("tempUnit", "F");
        const QStringList aside = dir.entryList({"settings.json.bad-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), c.keptAside ? 1 : 0);
        if (c.keptAside) {
            QFile kept(dir.filePath(aside.first()));
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), c.text) << "kept byte for byte";
            EXPECT_EQ(kept.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0) << "still private";
        }
        d.open(d.path());
        EXPECT_EQ(d.string("tempUnit"), "F");
        EXPECT_EQ(d.keys(), QStringList{"tempUnit"});
    }
}

TEST_F(DefaultsTest, CommandLineOverridesAreTypedAndNeverSaved) {
    const QJsonObject o =
        Defaults::parseArgumentOverrides({"-startPage", "CPU", "-mod.cpu", "true", "-interval", "5", "--selftest",
                                          "-debugPopup", "Overview", "-showDock", "false", "-name", "1 2"});
    EXPECT_EQ(o.value("startPage").toString(), "CPU");
    EXPECT_EQ(o.value("mod.cpu"), QJsonValue(true));
    EXPECT_EQ(o.value("interval"), QJsonValue(5.0));
    EXPECT_EQ(o.value("debugPopup").toString(), "Overview");
    EXPECT_EQ(o.value("showDock"), QJsonValue(false));
    EXPECT_EQ(o.value("name").toString(), "1 2");
    EXPECT_FALSE(o.contains("-selftest"));

    auto& d = Defaults::shared();
    d.set("interval", 2);
    d.setArgumentOverrides(o);
    EXPECT_EQ(d.number("interval"), 5.0);
    EXPECT_TRUE(d.boolValue("mod.cpu"));
    d.set("lang", "en");  // saving anything writes only stored values
    QFile f(d.path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(saved.value("interval").toDouble(), 2);
    EXPECT_FALSE(saved.contains("mod.cpu"));
    d.setArgumentOverrides({});
}

TEST_F(DefaultsTest, OutsideEditsAreAnnounced) {
    auto& d = Defaults::shared();
    d.set("interval", 2);
    QSignalSpy spy(&d, &Defaults::changed);
    {
        QFile f(d.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(R"({"interval": 10, "tempUnit": "F"})");
    }
    auto announced = [&](const QString& key) {
        for (const auto& call : spy)
            if (call.at(0).toString() == key) return true;
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return announced("interval") && announced("tempUnit"); }, 5000));
    EXPECT_EQ(d.number("interval"), 10.0);
}

TEST_F(DefaultsTest, OutsideEditThatDoesNotParseKeepsTheValues) {
    auto& d = Defaults::shared();
    SettingsWarnings warnings;
    d.set("interval", 3);
    d.set("remoteToken", "abc");
    QSignalSpy spy(&d, &Defaults::changed);
    {
        QFile f(d.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(R"({"interval": 10, "remoteTo)");
    }
    // Read at once, though our own saves came just before it.
    ASSERT_TRUE(waitUntil([&] { return warnings.count("cannot be read") > 0; }, 5000));
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_EQ(d.number("interval"), 3.0);
    d.set("lang", "en");
    QFile f(d.path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object().value("remoteToken").toString(), "abc")
        << "the next save keeps what the unreadable file held before";
}

namespace {
// What an editor does: writes its copy beside the file, then renames it over.
void editorSaves(const QString& path, const QByteArray& text) {
    QFile edit(path + ".edit");
    ASSERT_TRUE(edit.open(QIODevice::WriteOnly | QIODevice::Truncate));
    edit.write(text);
    edit.close();
    ASSERT_EQ(::rename(QFile::encodeName(edit.fileName()).constData(), QFile::encodeName(path).constData()), 0);
}
void editorSaves(const QString& path, const QJsonObject& values) { editorSaves(path, QJsonDocument(values).toJson()); }

QJsonObject onDisk(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}
}  // namespace

TEST_F(DefaultsTest, HandEditsRenamedOverTheFileAreNeverUndone) {
    auto& d = Defaults::shared();
    d.set("remoteToken", "code-0");
    const QString path = d.path();
    constexpr int rounds = 60;
    std::atomic<int> writes{0};
    std::atomic<bool> done{false};
    QStringList lost;  // read by the main thread after the join only
    // The editor renames a new pairing code over the file while Vorla keeps
    // writing; once two writes have begun and ended after the rename, the
    // file must still hold the code.
    std::thread editor([&] {
        for (int i = 1; i <= rounds; ++i) {
            const QString code = QString("code-%1").arg(i);
            editorSaves(path, {{"remoteToken", code}});
            const int seen = writes.load();
            while (writes.load() < seen + 3) std::this_thread::yield();
            const QString now = onDisk(path).value("remoteToken").toString();
            if (now != code) lost << QString("round %1 found %2").arg(i).arg(now);
        }
        done = true;
    });
    for (int n = 0; !done.load(); ++n) {
        d.set("awake.n", n);
        ++writes;
        QCoreApplication::processEvents();
    }
    editor.join();
    EXPECT_TRUE(lost.isEmpty()) << lost.join("; ").toStdString();
    EXPECT_TRUE(waitUntil([&] { return d.string("remoteToken") == QString("code-%1").arg(rounds); }, 5000))
        << "the last edit is the running value: " << d.string("remoteToken").toStdString();
    EXPECT_TRUE(d.contains("awake.n")) << "Vorla's own change stays on top of the edit";
}

TEST_F(DefaultsTest, BrokenHandEditIsKeptBeforeTheNextWrite) {
    auto& d = Defaults::shared();
    SettingsWarnings warnings;
    d.set("remoteToken", "old-code");
    QDir dir = QFileInfo(d.path()).absoluteDir();
    const QByteArray broken = R"({"tempUnit": "C", "remoteToken": "new-co)";
    editorSaves(d.path(), broken);
    ASSERT_TRUE(waitUntil([&] { return warnings.count("cannot be read") > 0; }, 5000));
    d.set("lang", "ms");
    const QStringList aside = dir.entryList({"settings.json.bad-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << "the write keeps the broken text aside";
    QFile kept(dir.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), broken) << "byte for byte";
    EXPECT_EQ(kept.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0) << "it may hold the pairing code";
    const QJsonObject now = onDisk(d.path());
    EXPECT_EQ(now.value("remoteToken").toString(), "old-code");
    EXPECT_EQ(now.value("lang").toString(), "ms");
    d.set("lang", "en");
    EXPECT_EQ(dir.entryList({"settings.json.bad-*"}, QDir::Files).size(), 1) << "kept once, not at every write";
}

TEST_F(DefaultsTest, FailedWriteLeavesTheNextHandEditRead) {
    auto& d = Defaults::shared();
    d.set("interval", 2);
    // A write that fails half-way (here: the file size limit; elsewhere, a full disk).
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = before;
    tiny.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    d.set("lang", "ms");
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_NE(onDisk(d.path()).value("lang").toString(), "ms") << "the write did fail";

    editorSaves(d.path(), {{"interval", 10}});
    EXPECT_TRUE(waitUntil([&] { return d.number("interval") == 10.0; }, 5000)) << "the hand edit is read";
    EXPECT_EQ(d.string("lang"), "ms") << "the unsaved choice stays";
    EXPECT_TRUE(waitUntil([&] { return onDisk(d.path()).value("lang").toString() == "ms"; }, 5000))
        << "and reaches the file with the edit";
    EXPECT_EQ(onDisk(d.path()).value("interval").toDouble(), 10);
}

TEST_F(DefaultsTest, ALinkedSettingsFileStaysALink) {
    auto& d = Defaults::shared();
    QTemporaryDir dotfiles;
    const QString real = dotfiles.filePath("vorla-settings.json");
    {
        QFile f(real);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"interval": 5})");
    }
    QFile::remove(d.path());
    ASSERT_TRUE(QFile::link(real, d.path()));
    d.open(d.path());
    EXPECT_EQ(d.number("interval"), 5.0);
    d.set("lang", "ms");
    EXPECT_TRUE(QFileInfo(d.path()).isSymLink()) << "the link is kept";
    EXPECT_EQ(onDisk(real).value("lang").toString(), "ms") << "the file it names holds the change";
    EXPECT_EQ(onDisk(real).value("interval").toDouble(), 5);
}

TEST_F(DefaultsTest, BrokenHandEditIsToldWhileItStandsAndWhereItWasKept) {
    auto& d = Defaults::shared();
    d.set("remoteToken", "old-code");
    QSignalSpy told(&d, &Defaults::fileStateChanged);
    EXPECT_FALSE(d.unreadableEdit());
    EXPECT_TRUE(d.keptEditPath().isEmpty());

    editorSaves(d.path(), QByteArray(R"({"remoteToken": "new-co)"));
    ASSERT_TRUE(waitUntil([&] { return d.unreadableEdit(); }, 5000)) << "the window can say it at once";
    EXPECT_FALSE(told.isEmpty());
    EXPECT_TRUE(d.keptEditPath().isEmpty()) << "nothing was kept aside yet";

    // A mended edit is read, and nothing is left to tell.
    editorSaves(d.path(), {{"remoteToken", "new-code"}});
    ASSERT_TRUE(waitUntil([&] { return !d.unreadableEdit(); }, 5000));
    EXPECT_EQ(d.string("remoteToken"), "new-code");

    // Broken again, then replaced by a write: the window names the kept copy.
    editorSaves(d.path(), QByteArray(R"({"remoteToken": "newer-co)"));
    ASSERT_TRUE(waitUntil([&] { return d.unreadableEdit(); }, 5000));
    d.set("lang", "ms");
    EXPECT_FALSE(d.unreadableEdit());
    const QStringList aside = QFileInfo(d.path()).absoluteDir().entryList({"settings.json.bad-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(d.keptEditPath(), QFileInfo(d.path()).absoluteDir().filePath(aside.first()));
    EXPECT_TRUE(d.setAsidePath().isEmpty()) << "not to be told as a file set aside at start";
    QFile::remove(d.keptEditPath());
}

namespace {
// Makes a folder one this thread cannot write in, as a user's read-only
// folder is: mode 0500. Modes do not stop root, so a test run as root also
// gives the folder and its files to another user and takes that user's
// file-system identity for this thread (setfsuid is per thread) until
// the end of the scope or lift().
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& dir) : m_dir(dir) {
        if (::geteuid() == 0) {
            for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
                chownTo(QDir(dir).filePath(name), kOther);
            chownTo(dir, kOther);
            ::setfsuid(kOther);
            ::setfsgid(kOther);
        }
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
    }
    ~ReadOnlyFolder() { lift(); }
    void lift() {
        if (m_lifted) return;
        m_lifted = true;
        QFile::setPermissions(m_dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (::geteuid() == 0) {
            ::setfsuid(0);
            ::setfsgid(0);
            chownTo(m_dir, 0);
        }
    }
    // Whether the folder now refuses a new file and still lets its file be read.
    bool holds() const {
        QByteArray probe = QFile::encodeName(m_dir) + "/probe-XXXXXX";
        const int fd = ::mkstemp(probe.data());
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
            return false;
        }
        return errno == EACCES && QFileInfo(m_dir).isReadable();
    }

private:
    static constexpr unsigned kOther = 65534;
    static void chownTo(const QString& path, unsigned id) {
        if (::chown(QFile::encodeName(path).constData(), id, id) != 0) ADD_FAILURE() << "chown " << path.toStdString();
    }
    QString m_dir;
    bool m_lifted = false;
};
}  // namespace

TEST_F(DefaultsTest, AFolderThatTakesNoWritesIsToldWithWhyAndWrittenOnceMended) {
    struct Case {
        const char* what;
        bool readOnlyAtStart;
    };
    const Case cases[] = {{"read-only before the start", true}, {"made read-only while running", false}};
    {
        QTemporaryDir probe(QDir::tempPath() + "/vorla-readonly-XXXXXX");
        QFile::setPermissions(probe.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
        ReadOnlyFolder readOnly(probe.path());
        if (!readOnly.holds())
            GTEST_SKIP() << "cannot make a folder read-only here (a file system or user that ignores modes)";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root(QDir::tempPath() + "/vorla-readonly-XXXXXX");
        QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
        const QString dir = root.path() + "/Vorla";
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString path = dir + "/settings.json";
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(R"({"tempUnit": "C"})");
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        const QString why = dir + ": " + QString::fromLocal8Bit(::strerror(EACCES));
        std::optional<ReadOnlyFolder> readOnly;
        std::unique_ptr<Defaults> d;
        if (c.readOnlyAtStart) {
            readOnly.emplace(dir);
            ASSERT_TRUE(readOnly->holds());
            d = std::make_unique<Defaults>(path);
            EXPECT_EQ(d->saveProblem(), why) << "told before any change is lost";
        } else {
            d = std::make_unique<Defaults>(path);
            EXPECT_TRUE(d->saveProblem().isEmpty());
            readOnly.emplace(dir);
            ASSERT_TRUE(readOnly->holds());
        }
        QSignalSpy told(d.get(), &Defaults::fileStateChanged);
        d->set("tempUnit", "F");
        EXPECT_EQ(d->string("tempUnit"), "F") << "the run goes on with the choice";
        EXPECT_EQ(d->saveProblem(), why);
        EXPECT_EQ(told.isEmpty(), c.readOnlyAtStart) << "a new problem is announced";
        EXPECT_EQ(onDisk(path).value("tempUnit").toString(), "C");

        // Writable again: the choice reaches the file without another change.
        readOnly->lift();
        EXPECT_TRUE(waitUntil([&] { return onDisk(path).value("tempUnit").toString() == "F"; }, 5000));
        EXPECT_TRUE(d->saveProblem().isEmpty());
    }
}

TEST_F(DefaultsTest, OnlyLeftoversOfInterruptedWritesAreRemoved) {
    struct Case {
        const char* name;
        QByteArray text;
        QFile::Permissions mode;
        bool removed;
    };
    const auto privateMode = QFile::ReadOwner | QFile::WriteOwner;
    const auto shared = privateMode | QFile::ReadGroup | QFile::ReadOther;
    const Case cases[] = {
        {"settings.json.tmp-Ab3xYz", R"({"remoteToken": "pair-code"})", privateMode, true},
        {"settings.json.tmp-q0000Z", "", privateMode, true},
        // The name earlier versions gave their writes.
        {"settings.json.q7RzXa", "{\n    \"remoteToken\": \"pair-code\"\n}\n", privateMode, true},
        {"settings.json.8fk2pd", "", privateMode, true},
        // The user's own files beside it.
        {"settings.json.backup", R"({"remoteToken": "pair-code"})", privateMode, false},
        {"settings.json.Q7RzXb", R"({"remoteToken": "pair-code"})", shared, false},
        {"settings.json.Q7RzXc", "my notes", privateMode, false},
        {"settings.json.bad-20261217-101010", R"({"remoteTo)", privateMode, false},
        {"settings.json.tmp-Ab3xYz.orig", "{}", privateMode, false},
        {"other.json.tmp-Ab3xYz", "{}", privateMode, false},
    };
    auto& d = Defaults::shared();
    d.set("remoteToken", "pair-code");
    const QDir dir = QFileInfo(d.path()).absoluteDir();
    for (const Case& c : cases) {
        QFile f(dir.filePath(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        f.close();
        f.setPermissions(c.mode);
    }
    // A link with a leftover's name is no file of ours.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("kept.json");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    ASSERT_TRUE(QFile::link(target, dir.filePath("settings.json.tmp-Link01")));

    d.removeLeftoverTemps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QFileInfo::exists(dir.filePath(c.name)), !c.removed);
        QFile::remove(dir.filePath(c.name));
    }
    EXPECT_TRUE(QFileInfo(dir.filePath("settings.json.tmp-Link01")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
    QFile::remove(dir.filePath("settings.json.tmp-Link01"));
    EXPECT_EQ(d.string("remoteToken"), "pair-code");
    EXPECT_EQ(onDisk(d.path()).value("remoteToken").toString(), "pair-code");
}
