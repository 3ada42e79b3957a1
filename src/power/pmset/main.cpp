// vorla-pmset: the subset of pmset that Vorla's power page speaks, answered
// from logind, the desktop's power settings and power-profiles-daemon.
// It takes only the arguments of Pmset::parseArguments and runs no shell.

#include "power/Pmset.h"
#include "power/PmsetBackend.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    const auto request = Pmset::parseArguments(args);
    if (!request) {
        std::fputs("usage: vorla-pmset -g [custom|assertions]\n"
                   "       vorla-pmset -a|-b|-c [sleep N] [displaysleep N] [lowpowermode 0|1]\n",
                   stderr);
        return 2;
    }
    PmsetBackend backend;
    QString out;
    QString error;
    switch (request->kind) {
    case Pmset::Request::Kind::general: out = backend.generalText(); break;
    case Pmset::Request::Kind::custom: out = backend.customText(); break;
    case Pmset::Request::Kind::assertions: out = backend.assertionsText(); break;
    case Pmset::Request::Kind::set:
        if (!backend.apply(*request, &error)) {
            std::fputs(qPrintable(error + QLatin1Char('\n')), stderr);
            return 1;
        }
        return 0;
    }
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}
