#pragma once
// Putting a new Vorla.app in the place of the installed one so that it can be
// undone: the new folder is copied into a staging folder beside the target
// (same file system, so the swap is a rename), the two are exchanged
// atomically, and the old folder is put back when any step fails. The old
// copy is removed only after the new one is in place, by the hand-over script
// once this process has ended.

#include <QString>
#include <QStringList>
#include <functional>

namespace Replacement {

// The target may be replaced: an absolute, non-root path whose last
// component is "Vorla.app", not a symbolic link, not $HOME, holding
// Contents/Info.json. `why` says what is wrong.
bool validTarget(const QString& target, QString* why = nullptr);

// Swap steps, replaceable so tests can make one fail.
struct Ops {
    // Atomically exchanges two paths (renameat2 with RENAME_EXCHANGE); false
    // when the file system cannot.
    std::function<bool(const QString& a, const QString& b)> exchange;
    // rename(2).
    std::function<bool(const QString& from, const QString& to)> rename;
};
Ops systemOps();

struct Result {
    bool ok = false;
    QString oldCopy;  // where the replaced folder now is (beside the target), to remove later
    QString error;
};

// Copies `newBundle` beside `target` and swaps it in. On failure the target
// is as it was and the staging copy is gone.
Result replace(const QString& target, const QString& newBundle, const Ops& ops = systemOps());

// The first installation: `target` (a path ending in "Vorla.app" in an
// existing folder) does not exist yet; `newBundle` is copied beside it and
// renamed into place. On failure nothing is left.
Result placeNew(const QString& target, const QString& newBundle);

// Held on the folder that holds the installed copy while a copy is staged
// and swapped there, so that the removal of leftovers never takes the
// staging copy of an installation under way. Never waits.
class FolderLock {
public:
    explicit FolderLock(const QString& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

// Staging and old copies that an installation cut short (killed, power lost)
// left beside `target`: hidden folders with the names this code gives them
// (and the earlier install script gave them), owned by this user. None while
// another installation holds the folder.
QStringList leftoversBeside(const QString& target);

// Puts the old folder back after a successful replace (when what followed failed).
bool undo(const QString& target, const Result& done, const Ops& ops = systemOps());

// The hand-over script, run by /bin/sh with the positional parameters
// pid, target, old copy, work folder, package file, log file and then the
// relaunch arguments. It waits for the pid to end, removes the old copy and
// the temporary items, and starts the target's Contents/bin/vorla in a session
// of its own.
QString handOverScript();
// The full argument list for /bin/sh.
QStringList handOverArguments(qint64 pid, const QString& target, const QString& oldCopy, const QString& workDir,
                              const QString& packageFile, const QString& logFile,
                              const QStringList& relaunchArguments = {});

}  // namespace Replacement
