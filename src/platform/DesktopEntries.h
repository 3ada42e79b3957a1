#pragma once
// The desktop's applications, from the .desktop files of the XDG data folders:
// which program each one runs, so that a process can be told apart as part of
// an application, and how to start it again.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

class DesktopEntries {
public:
    struct Entry {
        QString desktopPath;  // the .desktop file
        QString id;           // its desktop ID without ".desktop" ("org.gnome.Calculator")
        QString name;         // the untranslated Name
        QStringList exec;     // Exec split into arguments, field codes removed
        QStringList categories;
        QString target;          // the program it finally runs, links and wrapper scripts followed
        QString installDir;      // the application's own folder; empty for shared folders such as /usr/bin
        QString flatpakId;       // the Flatpak application it runs ("com.slack.Slack"); empty for none
        QString snap;            // the snap it runs ("spotify"); empty for none
        bool noDisplay = false;  // NoDisplay=true: not shown in menus (helpers, services)
        QStringList onlyShowIn;  // OnlyShowIn: the desktops it belongs to; empty for any
    };

    // XDG_DATA_HOME (or ~/.local/share) first, then XDG_DATA_DIRS (or
    // /usr/local/share:/usr/share).
    static QStringList dataDirs();
    // Reads the "applications" folders below `dirs`; an earlier folder's entry
    // wins over a later one with the same desktop ID. Hidden entries and
    // entries of other kinds than Application are left out.
    static std::shared_ptr<DesktopEntries> load(const QStringList& dirs = dataDirs());

    const QVector<Entry>& entries() const { return m_entries; }
    // The entry whose program is `exe`, else the one whose install folder holds it.
    const Entry* forExecutable(const QString& exe) const;
    // The entry of a process: by its Flatpak application or snap when it
    // runs in one (their programs are no entry's Exec), else by its program.
    const Entry* forProcess(const QString& exe, const QString& flatpakId, const QString& snap) const;
    const Entry* forDesktopPath(const QString& path) const;
    const Entry* withCategory(const QString& category) const;
    // The folders to watch for changes.
    QStringList folders() const { return m_folders; }

    // Splits an Exec value by its quoting rules and removes field codes
    // (%f %F %u %U %i %c %k and the deprecated ones); "%%" stays a "%".
    static QStringList parseExec(const QString& exec);
    // The sandboxed application an Exec starts: "flatpak run [options] ID"
    // gives the Flatpak ID, "/snap/bin/NAME[.APP]" or "snap run NAME[.APP]"
    // the snap.
    static QString flatpakOf(const QStringList& exec);
    static QString snapOf(const QStringList& exec);
    // The program an argument list starts: searched on `searchPath` when it
    // has no slash, links resolved, and a shell script that ends by exec-ing
    // another program followed to it. Empty when nothing runnable is found,
    // and for interpreters and launchers (env, sh, python, flatpak, ...), which
    // stand for many programs.
    static QString resolveProgram(const QStringList& argv, const QString& searchPath);

private:
    QVector<Entry> m_entries;
    QHash<QString, int> m_byTarget;
    QHash<QString, int> m_byPath;
    QHash<QString, int> m_byFlatpak;
    QHash<QString, int> m_bySnap;
    QVector<std::pair<QString, int>> m_byDir;  // longest folder first
    QStringList m_folders;
};
