#include "power/PowerManager.h"

#include "platform/Defaults.h"

PowerManager& PowerManager::shared() {
    static PowerManager* instance = new PowerManager();
    return *instance;
}

bool PowerManager::lidByUs() const { return Defaults::shared().flag(Settings::Key::PowerLidByUs); }

void PowerManager::setDuration(std::optional<double> seconds) { m_duration = seconds; }
void PowerManager::start() {}
void PowerManager::extend(double) {}
void PowerManager::stop(const std::optional<QString>&) {}
void PowerManager::setLid(bool) {}
