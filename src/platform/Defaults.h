#pragma once
// The application's typed settings: one JSON object kept in
// $XDG_CONFIG_HOME/Vorla/settings.json (mode 0600, it holds the pairing code),
// written atomically. Values keep their JSON type, so "absent", "not a number"
// and "stored as a Boolean" mean exactly that.
//
// Command-line pairs "-key value" override a key for the running process only
// and are never written back.
//
// Code names its keys through `Settings::Key` (platform/SettingsKeys.h), the
// one table of names, types and fallbacks; the text forms remain for keys
// made at run time ("mod.cpu") and for whole-file work (export, import).
//
// The file is also the user's to edit while Vorla runs, and editors replace
// it by renaming their copy over it. A write never undoes such an edit: it
// takes in whatever reached the file since Vorla last read it, puts its own
// changes on top, and swaps its copy in atomically (RENAME_EXCHANGE), so an
// edit that lands in between is caught and taken in too. A file that does not
// parse is never lost: the write that replaces it keeps its bytes as
// settings.json.bad-<date>, as at start-up.
//
// What the user must hear of the file itself (an edit that cannot be read, an
// edit kept aside, a folder that takes no writes) is published here with
// `fileStateChanged()`; the window says it.
//
// Written on the main thread only; reads are safe from any thread.

#include "platform/SettingsKeys.h"

#include <QFileSystemWatcher>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <optional>

class Defaults : public QObject {
    Q_OBJECT
public:
    // The process's settings, on the default path. Classes that read settings
    // take a `Defaults&` from whoever builds them (app/ hands this one in);
    // tests build their own on a file of their own.
    static Defaults& shared();
    // A store on `path` (the default path when empty).
    explicit Defaults(const QString& path, QObject* parent = nullptr);

    // Parses "-key value" pairs out of an argument list (argv[0] excluded or not).
    // A value that parses as JSON true/false/number takes that type; any other is text.
    static QJsonObject parseArgumentOverrides(const QStringList& args);
    void setArgumentOverrides(const QJsonObject& overrides);

    QJsonValue value(const QString& key) const;  // Undefined when absent
    // The saved value alone, ignoring command-line overrides (Undefined when absent).
    QJsonValue storedValue(const QString& key) const;
    bool contains(const QString& key) const;
    bool boolValue(const QString& key) const;  // true only for a stored JSON true
    std::optional<double> number(const QString& key) const;
    QString string(const QString& key) const;  // "" unless a JSON string
    QStringList keys() const;
    // The saved keys alone: what whole-file work (export, reset) acts on, so a
    // run's "-key value" override is never taken for a saved choice.
    QStringList storedKeys() const;

    void set(const QString& key, const QJsonValue& value);
    void remove(const QString& key);
    // Removes the saved value and leaves a run's override of the key in force.
    void removeStored(const QString& key);

    // Through the table: the value when it is stored with the key's type,
    // otherwise the key's fallback.
    QJsonValue get(Settings::Key key) const;
    bool flag(Settings::Key key) const { return get(key).toBool(); }
    double number(Settings::Key key) const { return get(key).toDouble(); }
    QString text(Settings::Key key) const { return get(key).toString(); }
    bool contains(Settings::Key key) const { return contains(Settings::name(key)); }
    void set(Settings::Key key, const QJsonValue& value) { set(Settings::name(key), value); }
    void remove(Settings::Key key) { remove(Settings::name(key)); }

    // Re-opens the store from a given file (tests) or the default path.
    void open(const QString& path = QString());
    QString path() const { return m_path; }
    static QString defaultPath();
    // Where the last open() kept a settings file that did not parse; empty
    // when it parsed (or there was none).
    QString setAsidePath() const { return m_setAside; }

    // Why changes cannot reach the file ("<folder>: Permission denied"), found
    // at open() or by the last write; empty while they can. Main thread.
    QString saveProblem() const { return m_saveProblem; }
    // The file holds an edit made while Vorla runs that does not parse; the
    // values stay as they were until the edit is mended or a write keeps it
    // aside. Main thread.
    bool unreadableEdit() const { return m_unreadable; }
    // Where this run kept such an edit before a write replaced it; empty when
    // none. Main thread.
    QString keptEditPath() const { return m_keptEdit; }

    // Removes the temporary files that writes of an earlier run left beside
    // the file when that run was killed half-way (they may hold the pairing
    // code). Only the running instance calls it: another one's write in
    // flight looks the same. Answers the files removed.
    QStringList removeLeftoverTemps();
    // The name a write gives its temporary file before it replaces `file`.
    static QByteArray tempTemplate(const QString& file);

signals:
    void changed(const QString& key);
    // saveProblem(), unreadableEdit() or keptEditPath() changed.
    void fileStateChanged();

private:
    // `keepOnError`: a file that exists but does not parse leaves the values as
    // they are (and the answer is false). Without it (at open) such a file is
    // moved aside and the values start empty.
    bool load(bool keepOnError = false);
    void moveAside();
    // Writes the values; answers whether the file now holds them.
    bool save();
    void onFileChanged();
    // Takes in a file's text that someone else wrote, with this run's unsaved
    // changes on top; answers the keys whose values moved, or nothing when
    // the text is not a settings object.
    std::optional<QStringList> adopt(const QByteArray& text);
    QString asideName() const;
    void watchFile();
    // The file writes replace: the settings file, or the file its link names.
    QString targetFile() const;
    // Whether a new file can be made beside the file; otherwise why not.
    static QString writeProblem(const QString& file);
    void setFileState(const QString& saveProblem, bool unreadable, const QString& keptEdit);

    QString m_path;
    QJsonObject m_values;
    QJsonObject m_overrides;
    QFileSystemWatcher m_watcher;
    // The file's bytes as Vorla last read or wrote them; empty optional: no
    // file. Anything else found there is someone else's edit.
    std::optional<QByteArray> m_disk;
    // Keys changed here and not yet written: they win over an outside edit.
    QSet<QString> m_unsaved;
    // A broken text already reported, so that each edit is reported once.
    QByteArray m_reportedBroken;
    QString m_setAside;
    QString m_saveProblem;
    bool m_unreadable = false;
    QString m_keptEdit;
    // Readers on background threads (the network task reads "demoMode") take this too.
    mutable QMutex m_mutex;
};
