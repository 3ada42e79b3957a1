#pragma once
// The version and build number of the running copy. The About card and the
// updater both ask here, so they never disagree.
//
// A build from source answers the project's CMake version and the build
// number given to CMake (VORLA_BUILD_NUMBER, default 1).

#include <QString>

namespace AppVersion {
// "1.4.2"; "0.0.0" when the build carries no version.
QString version();
// "57"; "1" when the build carries no number.
QString build();
}  // namespace AppVersion
