#include "platform/AppVersion.h"

#ifndef VORLA_VERSION
#define VORLA_VERSION ""
#endif
#ifndef VORLA_BUILD
#define VORLA_BUILD ""
#endif

namespace AppVersion {

QString version() {
    const QString v = QStringLiteral(VORLA_VERSION).trimmed();
    return v.isEmpty() ? QStringLiteral("0.0.0") : v;
}

QString build() {
    const QString b = QStringLiteral(VORLA_BUILD).trimmed();
    return b.isEmpty() ? QStringLiteral("1") : b;
}

}  // namespace AppVersion
