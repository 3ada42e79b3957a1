#include "devmode/DevManager.h"

#include "platform/Defaults.h"

#include <QJsonArray>
#include <csignal>

QString devKindTitle(DevKind k) {
    switch (k) {
    case DevKind::simulator: return QStringLiteral("Simulators");
    case DevKind::emulator: return QStringLiteral("Emulators");
    case DevKind::browser: return QStringLiteral("Browsers");
    case DevKind::app: return QStringLiteral("Apps");
    case DevKind::server: return QStringLiteral("Dev servers");
    }
    return {};
}

DevManager& DevManager::shared() {
    static DevManager* instance = new DevManager();
    return *instance;
}

double DevManager::totalRAM() const {
    double sum = 0;
    for (const auto& item : items)
        for (const auto& p : item.procs) sum += p.ramMB;
    return sum;
}

void DevManager::beginWatching() {
    ++m_watchers;
    if (m_timer) return;
    m_timer = new QTimer(this);
    m_timer->setInterval(3000);
    m_timer->start();
}

void DevManager::endWatching() {
    m_watchers = std::max(0, m_watchers - 1);
    if (m_watchers == 0 && m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
}

void DevManager::resumeLeftovers() {
    // Processes an earlier run stopped and could not resume (it crashed) get SIGCONT.
    const QJsonValue frozen = Defaults::shared().value(Settings::name(Settings::Key::DevFrozen));
    if (frozen.isUndefined()) return;
    if (frozen.isArray())
        for (const auto& v : frozen.toArray()) {
            const int pid = v.isObject() ? v.toObject().value("pid").toInt() : v.toInt();
            if (pid > 1) ::kill(pid, SIGCONT);
        }
    Defaults::shared().remove(Settings::Key::DevFrozen);
}

void DevManager::releaseAllForQuit() {
    if (Defaults::shared().contains(Settings::Key::DevFrozen)) Defaults::shared().remove(Settings::Key::DevFrozen);
}
