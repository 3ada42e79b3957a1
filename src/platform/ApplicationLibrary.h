#pragma once
// How the program `vorla` reaches the application: `vorla` itself is a small
// launcher without Qt (so that `vorla --version` and `vorla --help` answer at
// once), and the application is the shared library below, loaded from the
// launcher's own folder. Both lie side by side in a build folder and in an
// installed copy's Contents/bin/. Plain C++: the launcher includes it too.

namespace ApplicationLibrary {

// The library's file name.
inline constexpr const char* fileName = "libvorla-application.so";
// The functions it exports for the launcher (each marked for export in src/main.cpp):
// `int vorla_application_main(int argc, char** argv)` runs the application on
// the launcher's command line and returns its exit status;
inline constexpr const char* entryPoint = "vorla_application_main";
// `const char* vorla_application_version(void)` answers "Vorla <version>
// (build <build>)": what the library itself was built as, never what an
// Info.json beside it says, so that a library of another version is told
// apart from the copy it lies in.
inline constexpr const char* versionFunction = "vorla_application_version";

// `vorla --library-version` loads the library (every symbol bound at once) and
// prints its own version line, or fails with status 127 and says why on
// standard error. An update is tried this way before it replaces anything.
inline constexpr const char* versionSwitch = "--library-version";

}  // namespace ApplicationLibrary
