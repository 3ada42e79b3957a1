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
    auto request = Pmset::parseArguments(args);
    const auto settings = Pmset::parseSettings(args);
    if (!request && settings) request = settings->first();
    if (!request) {
        std::fputs("usage: vorla-pmset -g [custom|assertions]\n"
                   "       vorla-pmset -a|-b|-c [sleep N] [displaysleep N] [lowpowermode 0|1] [-b|-c ...]\n",
                   stderr);
        return 2;
    }
    PmsetBackend backend;
    QString out;
    switch (request->kind) {
    case Pmset::Request::Kind::general: out = backend.generalText(); break;
    case Pmset::Request::Kind::custom: out = backend.customText(); break;
    case Pmset::Request::Kind::assertions:
        out = backend.assertionsText();
        if (out.isEmpty()) {
            // No list at all, which is not the same as an empty one.
            std::fputs("vorla-pmset: the login manager's list of locks cannot be read\n", stderr);
            return 1;
        }
        break;
    case Pmset::Request::Kind::set:
    {
        const PmsetBackend::Outcome done = backend.apply(*settings);
        if (done.exitCode != 0) std::fputs(qPrintable(done.error + QLatin1Char('\n')), stderr);
        return done.exitCode;
    }
    }
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}
