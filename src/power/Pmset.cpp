#include "power/Pmset.h"

#include <algorithm>

namespace Pmset {

namespace {
std::optional<int> boundedInt(const QString& text, int lo, int hi) {
    // Digits only: no sign, no blanks, no other base.
    if (text.isEmpty() || text.size() > 6) return std::nullopt;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const int v = text.toInt();
    if (v < lo || v > hi) return std::nullopt;
    return v;
}
}  // namespace

std::optional<Request> parseArguments(const QStringList& args) {
    Request r;
    if (args == QStringList{"-g"}) return r;
    if (args == QStringList{"-g", "custom"}) {
        r.kind = Request::Kind::custom;
        return r;
    }
    if (args == QStringList{"-g", "assertions"}) {
        r.kind = Request::Kind::assertions;
        return r;
    }
    if (args.size() < 3 || args.size() % 2 == 0) return std::nullopt;
    if (args[0] == "-a") r.source = 'a';
    else if (args[0] == "-b") r.source = 'b';
    else if (args[0] == "-c") r.source = 'c';
    else return std::nullopt;
    r.kind = Request::Kind::set;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == "sleep" && !r.sleep) r.sleep = boundedInt(value, 0, kMaxMinutes);
        else if (key == "displaysleep" && !r.displaySleep) r.displaySleep = boundedInt(value, 0, kMaxMinutes);
        else if (key == "lowpowermode" && !r.lowPower) {
            if (const auto v = boundedInt(value, 0, 1)) r.lowPower = (*v == 1);
            else return std::nullopt;
            continue;
        } else return std::nullopt;
        if ((key == "sleep" && !r.sleep) || (key == "displaysleep" && !r.displaySleep)) return std::nullopt;
    }
    return r;
}

std::optional<QVector<Request>> parseSettings(const QStringList& args) {
    QVector<Request> out;
    QString seen;
    qsizetype begin = 0;
    while (begin < args.size()) {
        qsizetype end = begin + 1;
        while (end < args.size() && !(args[end] == "-a" || args[end] == "-b" || args[end] == "-c")) ++end;
        const auto r = parseArguments(args.mid(begin, end - begin));
        if (!r || r->kind != Request::Kind::set || seen.contains(QLatin1Char(r->source))) return std::nullopt;
        seen += QLatin1Char(r->source);
        out.push_back(*r);
        begin = end;
    }
    if (out.isEmpty()) return std::nullopt;
    return out;
}

QStringList settingsArguments(const PowerProfile& battery, const PowerProfile& ac, bool lowBattery, bool lowAC) {
    auto group = [](const char* source, const PowerProfile& p, bool low) {
        return QStringList{QLatin1String(source), QStringLiteral("sleep"), QString::number(std::clamp(p.sleep, 0, kMaxMinutes)),
                           QStringLiteral("displaysleep"), QString::number(std::clamp(p.displaySleep, 0, kMaxMinutes)),
                           QStringLiteral("lowpowermode"), low ? QStringLiteral("1") : QStringLiteral("0")};
    };
    return group("-b", battery, lowBattery) + group("-c", ac, lowAC);
}

QString logindDropIn(int minutes) {
    const int m = std::clamp(minutes, 0, kMaxMinutes);
    QString out = QStringLiteral("# Written by Vorla: the idle sleep chosen on its Power page.\n[Login]\n");
    if (m == 0) return out + QStringLiteral("IdleAction=ignore\n");
    return out + QStringLiteral("IdleAction=suspend\nIdleActionSec=%1min\n").arg(m);
}

int lidLockCount(const QVector<InhibitorEntry>& entries) {
    int n = 0;
    for (const InhibitorEntry& e : entries)
        if (e.who == QLatin1String("Vorla") && e.mode == QLatin1String("block") &&
            e.what.split(QLatin1Char(':')).contains(QLatin1String("handle-lid-switch")))
            ++n;
    return n;
}

bool lidLockListed(const QVector<InhibitorEntry>& entries) { return lidLockCount(entries) > 0; }

QString generalText(bool sleepDisabled, const PowerProfile& current, bool displayKnown) {
    QString out = QStringLiteral("System-wide power settings:\n");
    if (sleepDisabled) out += QStringLiteral(" SleepDisabled\t\t1\n");
    out += QStringLiteral("Currently in use:\n");
    out += QStringLiteral(" sleep                %1\n").arg(current.sleep);
    if (displayKnown) out += QStringLiteral(" displaysleep         %1\n").arg(current.displaySleep);
    return out;
}

QString customText(const PowerProfile& battery, const PowerProfile& ac, bool lowBattery, bool lowAC, bool displayKnown) {
    auto section = [displayKnown](const char* title, const PowerProfile& p, bool low) {
        QString out = QStringLiteral("%1:\n lowpowermode         %2\n").arg(QLatin1String(title)).arg(low ? 1 : 0);
        if (displayKnown) out += QStringLiteral(" displaysleep         %1\n").arg(p.displaySleep);
        return out + QStringLiteral(" sleep                %1\n").arg(p.sleep);
    };
    return section("Battery Power", battery, lowBattery) + section("AC Power", ac, lowAC);
}

QString assertionsText(const QVector<InhibitorEntry>& entries, const std::function<QString(uint)>& processName) {
    QString out = QStringLiteral("Listed by owning process:\n");
    for (const InhibitorEntry& e : entries) {
        if (e.mode != QLatin1String("block") || e.who == QLatin1String("Vorla")) continue;
        // The layout's delimiters cannot appear inside a name or reason.
        QString name = processName(e.pid);
        if (name.isEmpty()) name = e.who;
        name.replace(QLatin1Char(')'), QLatin1Char('_')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        QString why = e.why;
        why.replace(QLatin1Char('"'), QLatin1Char('\'')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        for (const QString& what : e.what.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            QString type;
            if (what == QLatin1String("idle")) type = QStringLiteral("PreventUserIdleSystemSleep");
            else if (what == QLatin1String("sleep")) type = QStringLiteral("PreventSystemSleep");
            else continue;
            out += QStringLiteral("   pid %1(%2): [0x%3] 00:00:00 %4 named: \"%5\"\n")
                       .arg(e.pid)
                       .arg(name)
                       .arg(QString::number(e.pid, 16).rightJustified(16, QLatin1Char('0')))
                       .arg(type)
                       .arg(why);
        }
    }
    return out;
}

}  // namespace Pmset
