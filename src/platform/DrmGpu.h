#pragma once
// Graphics processor load from the kernel's DRM interfaces.
//
// Device load: /sys/class/drm/cardN/device/gpu_busy_percent, which the amdgpu
// driver (and a few others) provide. Cards are visited in number order and
// the first one with a readable busy figure is reported; a machine whose cards
// have none, or that has no card, gives the empty sample. DRM has no separate
// renderer and tiler figures or a core count, so those stay absent.
//
// Per-process time: every DRM file a process holds open has an fdinfo entry
// with cumulative "drm-engine-<name>: <n> ns" lines (drm-usage-stats). The
// engines are summed; a client reached through several descriptors or shared
// with a child process carries one drm-client-id and counts once, for the
// first process (in pid order) that holds it. That credit moves: when the
// first holder exits, the next one is credited with the client's whole
// accumulated time, so a rate needs to know which clients a total is made of.

#include "platform/Records.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace DrmGpu {

// Card folders ("card0", "card1"; not connectors like "card0-DP-1") under a
// /sys/class/drm folder, in number order.
QStringList cards(const QString& drmClassDir);

// The model name of a card's device folder: product_name when the driver
// gives one, else the PCI vendor's name with " GPU", else the driver's name.
QString modelName(const QString& deviceDir);

GPUSample readGpu(const QString& drmClassDir);

// One DRM client as an fdinfo file describes it.
struct Client {
    QString key;     // "<drm-pdev>/<drm-client-id>"; empty when the driver gives no id
    quint64 ns = 0;  // sum of the drm-engine-* times
};
// None when the text is not a DRM file's fdinfo (no drm-driver line).
std::optional<Client> parseFdinfo(const QByteArray& fdinfo);

// One process's GPU time and the clients it was credited with.
struct ProcTime {
    QString name;         // the program's name (ProcessList::programName)
    quint64 ns = 0;       // sum over `clients`
    QStringList clients;  // client keys, sorted; "fd <n>" for a client without an id
};

// pid -> ProcTime for every process under `procRoot` credited with at least
// one DRM client. Answers at once, empty, when `drmClassDir` lists no DRM
// device at all.
QHash<qint32, ProcTime> readProcClients(const QString& procRoot, const QString& drmClassDir);

// pid -> (name, cumulative GPU nanoseconds): readProcClients without the clients.
QHash<qint32, std::pair<QString, quint64>> readProcTimes(const QString& procRoot, const QString& drmClassDir);

}  // namespace DrmGpu
