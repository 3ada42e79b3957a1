#pragma once
// Helpers shared by every test executable.

#include <QByteArray>
#include <QString>
#include <functional>

class QProcess;

// Absolute path of a file under this test folder's fixtures/.
QString fixturePath(const QString& relative);
QByteArray readFixture(const QString& relative);
// A fresh, empty settings file for the test (XDG_CONFIG_HOME is a temporary folder).
void resetDefaults();
// Turns the event loop until `done` answers true or `timeoutMs` passes;
// answers whether it became true (QTRY_* macros do not fail a gtest case).
bool waitUntil(const std::function<bool()>& done, int timeoutMs);
// Ends a helper process: SIGTERM, then SIGKILL after `patienceMs`.
void endProcess(QProcess& process, int patienceMs = 5000);
