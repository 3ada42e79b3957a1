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

signals:
    void changed(const QString& key);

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
    // Readers on background threads (the network task reads "demoMode") take this too.
    mutable QMutex m_mutex;
};
