#pragma once
// Whether Vorla's two fonts are there: the icon font (Material Icons, from
// Debian's fonts-material-design-icons-iconfont; without it every icon is a
// plain dot) and the text font (Inter, from fonts-inter; without it the
// system's sans-serif stands in). A font that is missing is said once, on
// stderr when Vorla starts, and for as long as Vorla runs in a line at the
// top of the main window, naming the package that brings it.
//
// Main thread only.

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdio>

namespace FontCheck {

struct Missing {
    QString family;   // "Material Icons", "Inter"
    QString package;  // the Debian package that installs it
    QString notice;   // the English sentence the window shows (Lang translates it)
};

// Which of Vorla's fonts `families` (the families the application can use) lacks.
QList<Missing> missing(const QStringList& families);

// Looks once: records what `families` lacks and writes one line for each to
// `err`. Later calls change nothing. check() asks the application's font
// database, after Vorla's own font files were registered.
void check(const QStringList& families, std::FILE* err);
void check(std::FILE* err = stderr);
// What the first check found (nothing before it).
QList<Missing> found();
// The window's sentences: the notices of found(), in English.
QStringList notices();
// Tests only: forgets the check.
void resetForTesting();

}  // namespace FontCheck
