#pragma once
// Console diagnostics run by command-line switches before the application starts.

#include <QStringList>
#include <optional>

namespace SelfTests {
// The first diagnostic switch found among the arguments, in the order
// "--selftest", "--selftest-dev", "--selftest-devactions", "--selftest-power"
// (each an exact match of a whole argument).
std::optional<QString> requestedSwitch(const QStringList& args);
// Runs the diagnostic and answers the exit status (always 0).
int run(const QString& which);
// The six reader timing lines of "--selftest".
void readerTimings();
// "--selftest-dev": one line per developer item, measured over 2 s.
void devItems();
// "--selftest-devactions": stops and continues a child, then hibernates,
// wakes and quits a calculator this diagnostic starts.
void devActions();
}  // namespace SelfTests
