// vorla-idle-sleep: the one power setting that needs root. Started by Vorla
// through pkexec with a single argument, the idle sleep in whole minutes
// (0: never), it writes logind's drop-in and has logind read it again. It
// takes nothing else, runs no shell and reads no environment.

#include "platform/PowerBackend.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const std::optional<int> minutes = args.size() == 1 ? PowerBackend::helperMinutes(args[0]) : std::nullopt;
    if (!minutes) {
        std::fprintf(stderr, "usage: %s MINUTES   (0 to %d; 0: never)\n", PowerBackend::kIdleHelper,
                     PowerBackend::kMaxMinutes);
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "%s: the login manager's settings can only be written as root\n",
                     PowerBackend::kIdleHelper);
        return 1;
    }
    const QString error = PowerBackend::writeLogindDropIn(*minutes);
    if (!error.isEmpty()) {
        std::fputs(qPrintable(error + QLatin1Char('\n')), stderr);
        return 1;
    }
    return 0;
}
