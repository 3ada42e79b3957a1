#include "power/SleepHolders.h"

#include "platform/Log.h"
#include "platform/ProcessSignals.h"
#include "platform/UserProcesses.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <csignal>

SleepHolders::SleepHolders(PowerPublisher& publish, std::function<void()> refresh)
    : m_publish(publish), m_refresh(std::move(refresh)) {}

bool SleepHolders::canEnd(const SleepHolder& holder) {
    return holder.process == QLatin1String("systemd-inhibit") || holder.process == QLatin1String("caffeinate");
}

QVector<SleepHolder> SleepHolders::parse(const QString& text) {
    static const QRegularExpression kLine(
        QString::fromUtf8("pid (\\d+)\\(([^)]*)\\):\\s*\\[[^\\]]*\\]\\s*[0-9:]+\\s+(\\w+)\\s+named:\\s*\"([^\"]*)\""));
    QVector<SleepHolder> out;
    if (!kLine.isValid()) return out;
    const qint64 self = QCoreApplication::applicationPid();
    QSet<QString> seen;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = kLine.match(line);
        if (!m.hasMatch() || m.lastCapturedIndex() < 4) continue;
        bool ok = false;
        const qint32 pid = m.captured(1).toInt(&ok);
        if (!ok) continue;
        const QString type = m.captured(3);
        QString kind;
        if (type == QLatin1String("PreventUserIdleSystemSleep") || type == QLatin1String("NoIdleSleepAssertion"))
            kind = QString::fromUtf8("Idle sleep");
        else if (type == QLatin1String("PreventSystemSleep"))
            kind = QString::fromUtf8("System sleep");
        else if (type == QLatin1String("PreventUserIdleDisplaySleep") || type == QLatin1String("NoDisplaySleepAssertion"))
            kind = QString::fromUtf8("Display sleep");
        else
            continue;
        const QString process = m.captured(2);
        if (pid == self || process == QLatin1String("powerd")) continue;
        const QString key = QString::number(pid) + QLatin1Char('-') + kind;
        if (seen.contains(key)) continue;
        seen.insert(key);
        out.push_back({QUuid::createUuid(), pid, process, kind, m.captured(4), 0});
    }
    return out;
}

QHash<qint32, quint64> SleepHolders::startTimes(const QString& assertions) {
    QHash<qint32, quint64> starts;
    for (const SleepHolder& h : parse(assertions)) starts.insert(h.pid, processStartTime(h.pid));
    return starts;
}

quint64 SleepHolders::processStartTime(qint32 pid, const QString& procRoot) {
    if (pid <= 0) return 0;
    const auto stat = UserProcesses::statOf(procRoot, pid);
    return stat ? stat->startTime : 0;
}

void SleepHolders::take(const QString& assertions, const QHash<qint32, quint64>& starts) {
    QVector<SleepHolder> list = parse(assertions);
    for (SleepHolder& h : list) h.startTime = starts.value(h.pid);
    // The list's heading stands in every answer that could be read, even an empty one.
    const bool read = assertions.contains(QLatin1String("Listed by owning process:"));
    m_publish.set(m_state, State{list, read});
}

void SleepHolders::end(const SleepHolder& holder) {
    if (!canEnd(holder)) return;
    // The reading may be seconds old: the pid must still be that process, and
    // it must be one Vorla may end at all.
    if (holder.startTime == 0) {
        qCDebug(lcPower) << "holder" << holder.pid << "has no start time; not signalled";
    } else {
        const ProcessSignals::Refusal r = ProcessSignals::send({holder.pid, holder.startTime, std::nullopt}, SIGTERM);
        if (r != ProcessSignals::Refusal::none)
            qCDebug(lcPower) << "holder" << holder.pid << "not signalled:" << ProcessSignals::refusalName(r);
    }
    QTimer::singleShot(500, &m_context, [this] { m_refresh(); });
}
