#include "TestUtil.h"

#include "platform/Defaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef FIXTURES
#define FIXTURES ""
#endif

static const QString g_fixtures = QStringLiteral(FIXTURES);
static QTemporaryDir* g_config = nullptr;

QString fixturePath(const QString& relative) { return g_fixtures + "/" + relative; }

QByteArray readFixture(const QString& relative) {
    QFile f(fixturePath(relative));
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << relative.toStdString();
        return {};
    }
    return f.readAll();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void endProcess(QProcess& process, int patienceMs) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(patienceMs)) {
        process.kill();
        process.waitForFinished(patienceMs);
    }
}

void resetDefaults() {
    QFile::remove(g_config->path() + "/Vorla/settings.json");
    Defaults::shared().setArgumentOverrides({});
    Defaults::shared().open(g_config->path() + "/Vorla/settings.json");
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VORLA_NO_SYSTEM_POLL", "1");
    // The remote server would advertise itself through the machine's Avahi daemon.
    qputenv("VORLA_NO_ADVERTISE", "1");
    for (const char* v : {"VORLA_PROBE_ADDRESS", "VORLA_PUSH_BASE", "VORLA_RELEASES_API"})
        if (qEnvironmentVariableIsEmpty(v)) qputenv(v, "127.0.0.1");
    // A relay address that is one, on a port where nothing answers.
    if (qEnvironmentVariableIsEmpty("VORLA_RELAY_BASE")) qputenv("VORLA_RELAY_BASE", "ws://127.0.0.1:9/vorla/relay");
    QTemporaryDir config;
    g_config = &config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // Never the machine's buses, not even by default: a test that wants one
    // starts its own (PrivateBus.h). Without an address libdbus would try the
    // user's bus socket and, with a display set, launch a session bus that
    // starts the machine's desktop services.
    const QByteArray noBus = "unix:path=" + QFile::encodeName(config.path()) + "/no-bus";
    qputenv("DBUS_SESSION_BUS_ADDRESS", noBus);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", noBus);
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
