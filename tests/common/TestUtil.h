#pragma once
// Helpers shared by every test executable.

#include <QByteArray>
#include <QString>

// Absolute path of a file under this test folder's fixtures/.
QString fixturePath(const QString& relative);
QByteArray readFixture(const QString& relative);
// A fresh, empty settings file for the test (XDG_CONFIG_HOME is a temporary folder).
void resetDefaults();
