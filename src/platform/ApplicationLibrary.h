#pragma once
// How the program `vorla` reaches the application: `vorla` itself is a small
// launcher without Qt (so that `vorla --version` and `vorla --help` answer at
// once), and the application is the shared library below, loaded from the
// launcher's own folder. Both lie side by side in a build folder and in an
// installed copy's Contents/bin/. Plain C++: the launcher includes it too.

namespace ApplicationLibrary {

// The library's file name.
inline constexpr const char* fileName = "libvorla-application.so";
// Its one exported function, `int vorla_application_main(int argc, char** argv)`,
// which runs the application on the launcher's command line and returns its exit status.
inline constexpr const char* entryPoint = "vorla_application_main";

}  // namespace ApplicationLibrary
