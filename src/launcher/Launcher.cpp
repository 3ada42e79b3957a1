// The program `vorla`. Loading Qt and relocating its libraries is most of
// what a bare start of the application costs, so this program links no Qt:
// it answers `--version` and `--help` itself (`--library-version` loads the
// library only to ask its own version) and hands every other command
// line to the application library beside it (platform/ApplicationLibrary.h),
// in this same process, so that the process keeps its name and executable
// (/proc/self/exe stays this program: the installed copy's bundle, its
// helpers and its relaunch are found from there).

#include "launcher/LauncherVersion.h"
#include "platform/ApplicationLibrary.h"
#include "platform/StartupTrace.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <string>
#include <unistd.h>

#ifndef VORLA_VERSION
#define VORLA_VERSION ""
#endif
#ifndef VORLA_BUILD
#define VORLA_BUILD ""
#endif

namespace {

std::string ownExecutable() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

const char kHelp[] =
    "Usage: vorla [-KEY VALUE]...\n"
    "Starts Vorla in the tray, or opens the window of the copy already running.\n"
    "\n"
    "  -KEY VALUE                 use VALUE for the setting KEY in this run (e.g. -startPage CPU)\n"
    "  --install-package PACKAGE.zip [FOLDER]\n"
    "                             install an update package (PACKAGE.zip.sha256 beside it)\n"
    "                             as FOLDER/Vorla.app (default ~/.local/opt)\n"
    "  --selftest, --selftest-dev, --selftest-devactions, --selftest-power\n"
    "                             print diagnostics on the console and exit\n"
    "  --version                  print the version and build number and exit\n"
    "  --library-version          load the application library and print the version and\n"
    "                             build number it was built as, then exit\n"
    "  --help                     print this help and exit\n";

// The application library beside this program, loaded; null when it cannot
// be, after saying why on standard error. `now`: every symbol is bound at
// once, so a library that would fail later fails here.
void* loadApplication(const std::string& executable, bool now, std::string* path) {
    const std::size_t slash = executable.rfind('/');
    if (slash == std::string::npos) {
        std::fprintf(stderr, "vorla: cannot tell where this program lies (/proc/self/exe)\n");
        return nullptr;
    }
    *path = executable.substr(0, slash + 1) + ApplicationLibrary::fileName;
    void* handle = ::dlopen(path->c_str(), (now ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL);
    if (!handle) std::fprintf(stderr, "vorla: cannot load the application: %s\n", ::dlerror());
    return handle;
}

// A function the library exports, or null after saying that it lacks it.
void* exported(void* handle, const std::string& library, const char* name) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol) std::fprintf(stderr, "vorla: %s lacks %s\n", library.c_str(), name);
    return symbol;
}

}  // namespace

int main(int argc, char** argv) {
    StartupTrace::mark("launcher");
    const std::string executable = ownExecutable();
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0 && !executable.empty()) {
        if (const auto line = LauncherVersion::versionLine(executable, VORLA_VERSION, VORLA_BUILD)) {
            std::printf("%s\n", line->c_str());
            return 0;
        }
        // An Info.json this reader does not follow: the application reads it.
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }

    std::string library;
    if (argc == 2 && std::strcmp(argv[1], ApplicationLibrary::versionSwitch) == 0) {
        void* handle = loadApplication(executable, true, &library);
        if (!handle) return 127;
        using Version = const char* (*)();
        const auto version = reinterpret_cast<Version>(exported(handle, library, ApplicationLibrary::versionFunction));
        // The entry point too: a library that has its version but cannot run is no application.
        if (!version || !exported(handle, library, ApplicationLibrary::entryPoint)) return 127;
        const char* line = version();
        if (!line) {
            std::fprintf(stderr, "vorla: %s tells no version\n", library.c_str());
            return 127;
        }
        std::printf("%s\n", line);
        return 0;
    }

    void* handle = loadApplication(executable, false, &library);
    if (!handle) return 127;
    using Entry = int (*)(int, char**);
    const auto entry = reinterpret_cast<Entry>(exported(handle, library, ApplicationLibrary::entryPoint));
    if (!entry) return 127;
    return entry(argc, argv);
}
