#include "power/SleepHolders.h"

#include "platform/Log.h"
#include "platform/ProcessSignals.h"
#include "platform/UserProcesses.h"
#include "power/AwakeLocks.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>
#include <csignal>

SleepHolders::SleepHolders(PowerPublisher& publish, std::function<void()> refresh)
    : m_publish(publish), m_refresh(std::move(refresh)) {}

bool SleepHolders::canEnd(const SleepHolder& holder) {
    return holder.process == QLatin1String("systemd-inhibit") || holder.process == QLatin1String("caffeinate");
}

QVector<SleepHolder> SleepHolders::fromLocks(const QVector<InhibitorEntry>& locks, const QString& procRoot) {
    QVector<SleepHolder> out;
    const qint64 self = QCoreApplication::applicationPid();
    QSet<QString> seen;
    for (const InhibitorEntry& e : locks) {
        if (e.mode != QLatin1String("block") || e.who == QLatin1String(AwakeLocks::kWho)) continue;
        const auto pid = qint32(e.pid);
        if (pid == self) continue;
        // The name and start time from one reading of the process.
        const auto stat = UserProcesses::statOf(procRoot, pid);
        QString process = stat ? QString::fromUtf8(stat->comm) : QString();
        if (process.isEmpty()) process = e.who;
        const quint64 started = stat ? stat->startTime : 0;
        for (const QString& what : e.what.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            QString kind;
            if (what == QLatin1String("idle"))
                kind = QString::fromUtf8("Idle sleep");
            else if (what == QLatin1String("sleep"))
                kind = QString::fromUtf8("System sleep");
            else
                continue;
            const QString key = QString::number(pid) + QLatin1Char('-') + kind;
            if (seen.contains(key)) continue;
            seen.insert(key);
            out.push_back({QUuid::createUuid(), pid, process, kind, e.why, started});
        }
    }
    return out;
}

quint64 SleepHolders::processStartTime(qint32 pid, const QString& procRoot) {
    if (pid <= 0) return 0;
    const auto stat = UserProcesses::statOf(procRoot, pid);
    return stat ? stat->startTime : 0;
}

void SleepHolders::take(const std::optional<QVector<SleepHolder>>& holders) {
    m_publish.set(m_state, State{holders.value_or(QVector<SleepHolder>{}), holders.has_value()});
}

void SleepHolders::end(const SleepHolder& holder) {
    if (!canEnd(holder)) return;
    // The reading may be seconds old: the pid must still be that process, and
    // it must be one Vorla may end at all.
    if (holder.startTime == 0) {
        qCDebug(lcPower) << "holder" << holder.pid << "has no start time; not signalled";
    } else {
        const ProcessSignals::Refusal r =
            ProcessSignals::send({.pid = holder.pid, .startTime = holder.startTime}, SIGTERM);
        if (r != ProcessSignals::Refusal::none)
            qCDebug(lcPower) << "holder" << holder.pid << "not signalled:" << ProcessSignals::refusalName(r);
    }
    QTimer::singleShot(500, &m_context, [this] { m_refresh(); });
}
