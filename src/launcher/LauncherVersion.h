#pragma once
// The launcher's own answer to `vorla --version`, without Qt, from the same
// sources as AppVersion (platform/AppVersion.h): an installed copy's
// Contents/Info.json, else the version and build number the program was
// built with. Plain C++ (no Qt); any thread.

#include <optional>
#include <string>

namespace LauncherVersion {

// The fields of an Info.json, when its text is an object whose members all
// have text values with no escape but \" \\ \/ \b \f \n \r \t, printable
// ASCII only and no key twice: what the packaging writes. Any other text,
// valid JSON or not, gives none, and the application answers instead, so the
// two readers never differ on a file.
struct Fields {
    std::optional<std::string> identifier;
    std::optional<std::string> version;
    std::optional<std::string> build;
};
std::optional<Fields> parseInfo(const std::string& text);

// "Vorla <version> (build <build>)" for the program at `executable` (an
// absolute path), as AppVersion answers in that program; none when the
// bundle's Info.json is one that parseInfo does not follow (or cannot be read
// as a whole), so the application must answer. `builtVersion` and `builtBuild`
// are the values the program was built with.
std::optional<std::string> versionLine(const std::string& executable, const std::string& builtVersion,
                                       const std::string& builtBuild);

}  // namespace LauncherVersion
