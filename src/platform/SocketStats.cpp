#include "platform/SocketStats.h"

#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QVector>

namespace SocketStats {

namespace {

// Names of the owners in users:(("name",pid=1,fd=3),("other",pid=2,fd=4)).
// None when the list is absent or does not close as it should.
std::optional<QStringList> owners(QStringView block) {
    static const QString head = QStringLiteral("users:((");
    const qsizetype at = block.indexOf(head);
    if (at < 0) return std::nullopt;
    QStringList names;
    qsizetype i = at + head.size() - 1;  // at the "(" of the first entry
    while (true) {
        if (block.mid(i, 2) != QLatin1String("(\"")) return std::nullopt;
        // Names are printed raw and may hold quotes or commas; the ",pid="
        // that follows the closing quote is what ends one.
        const qsizetype end = block.indexOf(QLatin1String("\",pid="), i + 2);
        if (end < 0) return std::nullopt;
        names << block.sliced(i + 2, end - i - 2).toString();
        // pid=N,fd=M) closes the entry.
        qsizetype j = end + 6;
        const auto digits = [&] {
            const qsizetype from = j;
            while (j < block.size() && block[j].isDigit()) ++j;
            return j > from;
        };
        if (!digits()) return std::nullopt;
        if (block.mid(j, 4) == QLatin1String(",fd=")) {
            j += 4;
            if (!digits()) return std::nullopt;
        }
        if (j >= block.size() || block[j] != u')') return std::nullopt;
        if (block.mid(j + 1, 2) == QLatin1String(",(")) {
            i = j + 2;
            continue;
        }
        if (j + 1 < block.size() && block[j + 1] == u')') return names;
        return std::nullopt;
    }
}

double counter(QStringView block, QLatin1String key) {
    qsizetype from = 0;
    while (true) {
        const qsizetype at = block.indexOf(key, from);
        if (at < 0) return 0;
        from = at + key.size();
        // Only a whole field counts: "bytes_sent:" must not match inside another name.
        if (at > 0 && !block[at - 1].isSpace()) continue;
        qsizetype end = from;
        while (end < block.size() && block[end].isDigit()) ++end;
        bool ok = false;
        const double v = block.sliced(from, end - from).toDouble(&ok);
        return ok ? v : 0;
    }
}

}  // namespace

QStringList arguments() { return {QStringLiteral("-tinpH")}; }

QString toolPath() {
    for (const char* p : {"/usr/bin/ss", "/bin/ss"}) {
        const QFileInfo fi(QString::fromLatin1(p));
        if (fi.isFile() && fi.isExecutable()) return fi.filePath();
    }
    return {};
}

QHash<QString, std::pair<double, double>> parse(const QString& text) {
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

    QHash<QString, std::pair<double, double>> out;
    for (const QString& block : blocks) {
        const auto names = owners(block);
        if (!names) continue;
        const double rx = counter(block, QLatin1String("bytes_received:"));
        const double tx = counter(block, QLatin1String("bytes_sent:"));
        QSet<QString> counted;
        for (const QString& name : *names) {
            if (counted.contains(name)) continue;
            counted.insert(name);
            auto& sums = out[name];
            sums.first += rx;
            sums.second += tx;
        }
    }
    return out;
}

}  // namespace SocketStats
