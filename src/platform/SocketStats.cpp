#include "platform/SocketStats.h"

#include "platform/Log.h"
#include "platform/Shell.h"

#include <QFileInfo>
#include <QStringList>
#include <QVector>
#include <mutex>

namespace SocketStats {

namespace {

// The owners (name, pid) in users:(("name",pid=1,fd=3),("other",pid=2,fd=4)).
// None when the list is absent or does not close as it should; `listEnd`
// gets the position just after the list.
std::optional<QVector<std::pair<QString, qint32>>> owners(QStringView block, qsizetype* listEnd) {
    static const QString head = QStringLiteral("users:((");
    const qsizetype at = block.indexOf(head);
    if (at < 0) return std::nullopt;
    QVector<std::pair<QString, qint32>> names;
    qsizetype i = at + head.size() - 1;  // at the "(" of the first entry
    while (true) {
        if (block.mid(i, 2) != QLatin1String("(\"")) return std::nullopt;
        // Names are printed raw and may hold quotes or commas; the ",pid="
        // that follows the closing quote is what ends one.
        const qsizetype end = block.indexOf(QLatin1String("\",pid="), i + 2);
        if (end < 0) return std::nullopt;
        const QString name = block.sliced(i + 2, end - i - 2).toString();
        // pid=N,fd=M) closes the entry.
        qsizetype j = end + 6;
        const auto digits = [&] {
            const qsizetype from = j;
            while (j < block.size() && block[j].isDigit()) ++j;
            return j > from;
        };
        const qsizetype pidAt = j;
        if (!digits()) return std::nullopt;
        names.push_back({name, block.sliced(pidAt, j - pidAt).toInt()});
        if (block.mid(j, 4) == QLatin1String(",fd=")) {
            j += 4;
            if (!digits()) return std::nullopt;
        }
        if (j >= block.size() || block[j] != u')') return std::nullopt;
        if (block.mid(j + 1, 2) == QLatin1String(",(")) {
            i = j + 2;
            continue;
        }
        if (j + 1 < block.size() && block[j + 1] == u')') {
            *listEnd = j + 2;
            return names;
        }
        return std::nullopt;
    }
}

// The digits after a whole "key:" field; empty when there is none.
QStringView field(QStringView block, QLatin1String key) {
    qsizetype from = 0;
    while (true) {
        const qsizetype at = block.indexOf(key, from);
        if (at < 0) return {};
        from = at + key.size();
        // Only a whole field counts: "bytes_sent:" must not match inside another name.
        if (at > 0 && !block[at - 1].isSpace()) continue;
        qsizetype end = from;
        while (end < block.size() && block[end].isDigit()) ++end;
        return block.sliced(from, end - from);
    }
}

double counter(QStringView block, QLatin1String key) {
    bool ok = false;
    const double v = field(block, key).toDouble(&ok);
    return ok ? v : 0;
}

}  // namespace

QStringList arguments() { return {QStringLiteral("-tinpeH")}; }

QString toolPath() {
    for (const char* p : {"/usr/bin/ss", "/bin/ss"}) {
        const QFileInfo fi(QString::fromLatin1(p));
        if (fi.isFile() && fi.isExecutable()) return fi.filePath();
    }
    return {};
}

QVector<Socket> parseSockets(const QString& text, const Rename& rename) {
    // A socket's details continue on indented lines below its own line.
    QVector<QString> blocks;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        if (line.trimmed().isEmpty()) continue;
        if (line[0].isSpace()) {
            if (!blocks.isEmpty()) blocks.last() += u' ' + line.toString();
        } else {
            blocks.push_back(line.toString());
        }
    }

    QVector<Socket> out;
    out.reserve(blocks.size());
    for (const QString& block : blocks) {
        qsizetype ownersEnd = 0;
        const auto names = owners(block, &ownersEnd);
        if (!names) continue;
        // Names are printed raw: a process named "x ino:5" must not pass for
        // a field, so the fields are looked for only after the owner list.
        const QStringView rest = QStringView(block).sliced(ownersEnd);
        Socket s;
        s.inode = field(rest, QLatin1String("ino:")).toULongLong();
        for (const auto& [tools, pid] : *names) {
            const QString name = rename ? rename(tools, pid) : tools;
            if (!s.names.contains(name)) s.names << name;
        }
        s.received = counter(rest, QLatin1String("bytes_received:"));
        s.sent = counter(rest, QLatin1String("bytes_sent:"));
        out.push_back(std::move(s));
    }
    return out;
}

QHash<QString, std::pair<double, double>> parse(const QString& text) {
    QHash<QString, std::pair<double, double>> out;
    for (const Socket& s : parseSockets(text)) {
        for (const QString& name : s.names) {
            auto& sums = out[name];
            sums.first += s.received;
            sums.second += s.sent;
        }
    }
    return out;
}

QVector<Socket> read(const Rename& rename) {
    const QString tool = toolPath();
    if (tool.isEmpty()) {
        static std::once_flag told;
        std::call_once(told, [] { qCWarning(lcPlatform) << "no ss tool (iproute2): per-process network stays empty"; });
        return {};
    }
    // The tool answers from the kernel in milliseconds; the limit only guards
    // a background task against a tool that hangs.
    return parseSockets(shell(tool, arguments(), 10000), rename);
}

}  // namespace SocketStats
