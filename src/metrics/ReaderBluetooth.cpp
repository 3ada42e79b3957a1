#include "metrics/MetricReader.h"

#include "platform/BlueZ.h"

namespace {
// BlueZ answers from memory; a daemon slower than this is wedged, and the
// pass's background task should not wait on it.
constexpr int kBlueZTimeoutMs = 2000;
}  // namespace

QVector<BTDevice> MetricReader::bluetooth() const {
    return BlueZ::devicesFromObjects(BlueZ::managedObjects(kBlueZTimeoutMs));
}
