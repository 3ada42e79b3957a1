#pragma once
// Keep awake, lid-closed mode and the system sleep settings.

#include <QObject>
#include <QString>
#include <optional>

class PowerManager : public QObject {
    Q_OBJECT
public:
    static PowerManager& shared();

    bool active = false;
    std::optional<double> remaining;
    bool holding = false;
    bool lidActive = false;
    bool lidByUs() const;
    bool lidSafetyRevert = false;
    QString message;

    void setDuration(std::optional<double> seconds);
    void start();
    void extend(double seconds);
    void stop(const std::optional<QString>& reason = std::nullopt);
    void setLid(bool on);

signals:
    void willChange();   // emitted just before a published field changes

private:
    PowerManager() = default;
    std::optional<double> m_duration;
};
