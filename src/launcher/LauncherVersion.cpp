#include "launcher/LauncherVersion.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace LauncherVersion {

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Reader {
public:
    explicit Reader(const std::string& text) : m_text(text) {}

    void skipSpace() {
        while (m_at < m_text.size() && isJsonSpace(m_text[m_at])) ++m_at;
    }
    bool take(char c) {
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != c) return false;
        ++m_at;
        return true;
    }
    bool atEnd() {
        skipSpace();
        return m_at == m_text.size();
    }
    // A string of printable ASCII with the simple escapes only.
    std::optional<std::string> text() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size()) return std::nullopt;
            switch (m_text[m_at++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: return std::nullopt;  // \u and anything else: the application reads it
            }
        }
        return std::nullopt;
    }

private:
    const std::string& m_text;
    std::size_t m_at = 0;
};

// The whitespace QString::trimmed() removes, within ASCII.
bool isTrimmedSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isTrimmedSpace(s[b])) ++b;
    while (e > b && isTrimmedSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The installed copy's Contents folder when `executable` is Vorla.app/Contents/bin/<program>.
std::optional<std::string> contentsOf(const std::string& executable) {
    auto parent = [](const std::string& path) -> std::optional<std::pair<std::string, std::string>> {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return std::nullopt;
        return std::pair{slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
    };
    const auto bin = parent(executable);  // {".../Contents/bin", program}
    if (!bin) return std::nullopt;
    const auto contents = parent(bin->first);  // {".../Contents", "bin"}
    if (!contents || contents->second != "bin") return std::nullopt;
    const auto bundle = parent(contents->first);  // {".../Vorla.app", "Contents"}
    if (!bundle || bundle->second != "Contents") return std::nullopt;
    const auto holder = parent(bundle->first);  // {"...", "Vorla.app"}
    if (!holder || holder->second != "Vorla.app") return std::nullopt;
    return contents->first;
}

}  // namespace

std::optional<Fields> parseInfo(const std::string& text) {
    Reader r(text);
    if (!r.take('{')) return std::nullopt;
    Fields f;
    std::vector<std::string> keys;
    while (!r.take('}')) {
        if (!keys.empty() && !r.take(',')) return std::nullopt;
        const auto key = r.text();
        if (!key || !r.take(':')) return std::nullopt;
        const auto value = r.text();
        if (!value) return std::nullopt;
        // A key twice: which one a JSON reader keeps is its own choice.
        if (std::find(keys.begin(), keys.end(), *key) != keys.end()) return std::nullopt;
        keys.push_back(*key);
        if (*key == "identifier") f.identifier = *value;
        if (*key == "version") f.version = *value;
        if (*key == "build") f.build = *value;
    }
    if (!r.atEnd()) return std::nullopt;
    return f;
}

std::optional<std::string> versionLine(const std::string& executable, const std::string& builtVersion,
                                       const std::string& builtBuild) {
    std::string version = trimmed(builtVersion), build = trimmed(builtBuild);
    if (version.empty()) version = "0.0.0";
    if (build.empty()) build = "1";
    if (const auto contents = contentsOf(executable)) {
        const std::string path = *contents + "/Info.json";
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            // An installed copy: its Info.json decides, when it can be read here.
            if (!S_ISREG(st.st_mode) || st.st_size > 64 * 1024) return std::nullopt;
            std::FILE* file = std::fopen(path.c_str(), "rbe");
            if (!file) return std::nullopt;
            std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
            const std::size_t n = std::fread(text.data(), 1, text.size(), file);
            std::fclose(file);
            if (n != static_cast<std::size_t>(st.st_size)) return std::nullopt;
            text.resize(n);
            const auto fields = parseInfo(text);
            if (!fields) return std::nullopt;
            if (fields->version && !trimmed(*fields->version).empty()) version = trimmed(*fields->version);
            if (fields->build && !trimmed(*fields->build).empty()) build = trimmed(*fields->build);
        }
    }
    return "Vorla " + version + " (build " + build + ")";
}

}  // namespace LauncherVersion
