#pragma once
// Start at login through the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/vorla.desktop (~/.config when XDG_CONFIG_HOME is
// unset or not absolute). Turning it on writes an entry whose Exec is the
// running binary; turning it off removes the entry.
//
// Main thread; each call reads or writes one small file.

#include <QString>
#include <optional>

namespace Autostart {

// Where the entry lives for the current environment.
QString entryPath();

// True when the entry exists and the desktop would start it (not Hidden,
// not switched off with X-GNOME-Autostart-enabled=false).
bool isEnabled();

// Writes (on) or removes (off) the entry. Nullopt on success, otherwise the
// reason in words, for "Login item: <reason>".
std::optional<QString> setEnabled(bool on, const QString& program);
// The same for the running binary.
std::optional<QString> setEnabled(bool on);

// One argument of an Exec line: quoted when it holds a reserved character,
// with the quoting and string escapes of the Desktop Entry format and "%"
// written "%%" so it is never read as a field code.
QString execArgument(const QString& argument);
// The whole entry for a program.
QString entryText(const QString& program);

}  // namespace Autostart
