#include "app/SelfTests.h"

#include <cstdio>

std::optional<QString> SelfTests::requestedSwitch(const QStringList& args) {
    for (const char* s : {"--selftest", "--selftest-dev", "--selftest-devactions", "--selftest-power"})
        if (args.contains(QLatin1String(s))) return QString::fromLatin1(s);
    return std::nullopt;
}

int SelfTests::run(const QString& which) {
    std::printf("%s: not available in this build\n", qPrintable(which));
    std::fflush(stdout);
    return 0;
}
