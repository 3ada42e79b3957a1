#include "metrics/MetricReader.h"

#include "platform/ProcessList.h"
#include "platform/Shell.h"
#include "platform/SocketStats.h"

#include <QFile>

QHash<QString, std::pair<double, double>> MetricReader::netProcs() const {
    const QString tool = SocketStats::toolPath();
    if (tool.isEmpty()) return {};
    // The tool answers from the kernel in milliseconds; the limit only guards
    // the background task against a tool that hangs.
    return SocketStats::parse(shell(tool, SocketStats::arguments(), 10000));
}

QVector<SocketStats::Socket> MetricReader::netSockets() const {
    // The tool prints the kernel's short names; the process list's rule
    // completes them, once per process of the table.
    const ProcessList::DirFd root(QFile::encodeName(m_roots.proc));
    QHash<qint32, QString> known;
    return SocketStats::read([&](const QString& printed, qint32 pid) {
        const QByteArray comm = printed.toUtf8();
        if (!root.isOpen() || !ProcessList::nameMayBeCut(comm)) return printed;
        auto it = known.constFind(pid);
        if (it == known.cend()) it = known.insert(pid, ProcessList::programName(root.fd(), pid, comm));
        return *it;
    });
}
