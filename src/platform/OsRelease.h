#pragma once
// The running system's name and version, as os-release gives them: the line
// the Dashboard's host card shows ("Debian GNU/Linux 12"). The parser is a
// pure function; the reader takes the /etc root so tests point it at fixtures.

#include <QHash>
#include <QString>

namespace OsRelease {

// NAME, a space and VERSION_ID; NAME alone without a version. A file without
// NAME names the system "Linux", the default the os-release format sets.
QString describe(const QHash<QString, QString>& fields);

// describe() of <etc>/os-release, else of <etc>/../usr/lib/os-release (the
// distribution's own copy); "Linux" when neither can be read.
QString read(const QString& etcRoot);

}  // namespace OsRelease
