/*
 * Serves model packages, configurations and named files from a folder described by an INI-style
 * index, and loads file contents together with an MD5 digest. readIndex parses and checks the
 * index into a map keyed "model NAME", "config NAME" or "file NAME". validate and find each build
 * a fresh index, so every lookup sees the index as it is on disk now. find turns a Kind and a name
 * into an Entry whose path resolve keeps inside the folder. load reads such a path and shares the
 * result through a cache that checks size and modification time under cacheLock_.
 */
#include "tools/load-server/PackageFolder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <sstream>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Returns an empty string when the text is all whitespace; " a b \r" becomes "a b".
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Gives the section word readIndex stores in index keys, so find can build the same key;
// Kind::application maps to "model".
const char* kindWord(PackageFolder::Kind kind) {
    switch (kind) {
    case PackageFolder::Kind::application: return "model";
    case PackageFolder::Kind::configuration: return "config";
    case PackageFolder::Kind::namedFile: return "file";
    }
    return "";
}

}  // namespace

// Accepts exactly one path component: no separator of either kind, no control byte or DEL, not "."
// or "..", and at most 255 bytes. The same check covers [file NAME] titles and the names clients
// ask for.
bool isRequestableFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

bool PackageFolder::readIndex(Index& index, std::string& error) const {
    const fs::path indexPath = fs::path(folder_) / kIndexName;
    std::error_code ignored;
    // A missing index is no error: the index stays empty, and only files under files/NAME can then
    // be found.
    if (!fs::exists(indexPath, ignored)) return true;
    std::ifstream in(indexPath);
    if (!in) {
        error = indexPath.string() + ": cannot be read";
        return false;
    }
    std::string raw;
    std::string current;
    int lineNumber = 0;
    while (std::getline(in, raw)) {
        ++lineNumber;
        const std::string line = trim(raw);
        // Blank lines and "#" or ";" comments are skipped but still counted, so later messages
        // cite the real line numbers.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const std::string where = indexPath.string() + " line " + std::to_string(lineNumber) + ": ";
        if (line[0] == '[') {
            const auto close = line.rfind(']');
            // The title runs from after '[' to the last ']': "[model  X200 ]" gives word "model"
            // and name "X200". Without a ']', the title stays empty and the check below fails.
            const std::string title = close == std::string::npos ? "" : trim(line.substr(1, close - 1));
            const auto space = title.find(' ');
            const std::string word = title.substr(0, space);
            const std::string name = space == std::string::npos ? "" : trim(title.substr(space + 1));
            if (close == std::string::npos || (word != "model" && word != "config" && word != "file") || name.empty()) {
                error = where + "expected [model NAME], [config NAME] or [file NAME]";
                return false;
            }
            // The key is rebuilt with a single space, so headers that differ only in spacing count
            // as the same section and are rejected as duplicates.
            current = word + " " + name;
            if (index.count(current) != 0) {
                error = where + "[" + current + "] appears twice";
                return false;
            }
            // Storing the header line creates the section even when it has no keys, so the checks
            // after the loop can find it and cite that line.
            index[current].line = lineNumber;
            continue;
        }
        const auto equals = line.find('=');
        if (current.empty() || equals == std::string::npos) {
            error = where + (current.empty() ? "a key outside any section" : "expected key = value");
            return false;
        }
        const std::string key = trim(line.substr(0, equals));
        const bool isFile = current.rfind("file ", 0) == 0;
        // File sections accept "version" and "path"; model and config sections accept "version",
        // "file" and "info-file-name". A repeated key keeps its last value.
        const bool known = key == "version" || (isFile ? key == "path" : key == "file" || key == "info-file-name");
        if (!known) {
            error = where + "unknown key \"" + key + "\" in [" + current + "]";
            return false;
        }
        index[current].keys[key] = trim(line.substr(equals + 1));
    }
    // Runs after the whole file is read. Index is a std::map, so when several sections fail, the
    // one reported is the first in sorted title order, not in file order.
    for (const auto& [title, section] : index) {
        const bool isFile = title.rfind("file ", 0) == 0;
        const std::string where = indexPath.string() + " line " + std::to_string(section.line) + ": [" + title + "] ";
        if (!isFile && section.keys.count("file") == 0) {
            error = where + "has no \"file\"";
            return false;
        }
        if (!isFile && section.keys.count("version") == 0) {
            error = where + "has no \"version\"";
            return false;
        }
        // substr(5) drops the "file " prefix and leaves the bare name.
        if (isFile && !isRequestableFileName(title.substr(5))) {
            error = where + "is not a plain file name";
            return false;
        }
        const auto path = section.keys.find(isFile ? "path" : "file");
        std::string absolute;
        // Only the shape of the path is checked here; whether the file exists is checked later, in
        // find.
        if (path != section.keys.end() && !resolve(path->second, absolute)) {
            error = where + "names a path outside the package folder";
            return false;
        }
    }
    return true;
}

bool PackageFolder::resolve(const std::string& relative, std::string& absolute) const {
    const fs::path given(relative);
    // Purely lexical: "pkgs/a.bin" becomes FOLDER/pkgs/a.bin, while "pkgs/../a.bin" is refused
    // even though it would stay inside the folder.
    if (relative.empty() || given.is_absolute()) return false;
    for (const auto& part : given)
        if (part == "..") return false;
    absolute = (fs::path(folder_) / given).lexically_normal().string();
    return true;
}

bool PackageFolder::validate(std::string& error) const {
    std::error_code ignored;
    if (!fs::is_directory(folder_, ignored)) {
        error = "package folder " + folder_ + " does not exist";
        return false;
    }
    // The parsed index is thrown away; only success and the error message matter here.
    Index index;
    return readIndex(index, error);
}

std::optional<PackageFolder::Entry> PackageFolder::find(Kind kind, const std::string& name, std::string& reason) const {
    Index index;
    std::string error;
    // The detailed parse error stays here; the client only gets a fixed reason.
    if (!readIndex(index, error)) {
        reason = "Package Index Unreadable";
        return std::nullopt;
    }
    const auto found = index.find(std::string(kindWord(kind)) + " " + name);
    Entry entry;
    if (kind == Kind::namedFile) {
        // The name is checked before any path is built from it, so it cannot add directories. This
        // holds whether or not a [file NAME] section exists.
        if (!isRequestableFileName(name)) {
            reason = "File Not Found: " + name;
            return std::nullopt;
        }
        std::string relative = std::string(kFilesFolder) + "/" + name;
        entry.version = kDefaultFileVersion;
        if (found != index.end()) {
            const auto& keys = found->second.keys;
            if (keys.count("path") != 0) relative = keys.at("path");
            if (keys.count("version") != 0) entry.version = keys.at("version");
        }
        // This cannot fail here. A "path" key already passed resolve in readIndex during this
        // call, and the default "files/NAME" uses a name checked above.
        resolve(relative, entry.path);
        std::error_code ignored;
        if (!fs::is_regular_file(entry.path, ignored)) {
            reason = "File Not Found: " + name;
            return std::nullopt;
        }
        return entry;
    }
    if (found == index.end()) {
        reason =
            std::string(kind == Kind::application ? "No Package for Model " : "No Configuration for Model ") + name;
        return std::nullopt;
    }
    const auto& keys = found->second.keys;
    // at() cannot throw here: readIndex rejects any model or config section without "file" or
    // "version".
    resolve(keys.at("file"), entry.path);
    entry.version = keys.at("version");
    if (keys.count("info-file-name") != 0) entry.infoFileName = keys.at("info-file-name");
    return entry;
}

std::shared_ptr<const PackageFolder::Content> PackageFolder::load(const std::string& path) const {
    std::error_code failed;
    const std::uintmax_t size = fs::file_size(path, failed);
    // The modification time is read only if the size was read; any failure on either gives null.
    const fs::file_time_type modified = failed ? fs::file_time_type{} : fs::last_write_time(path, failed);
    if (failed) return nullptr;
    std::lock_guard<std::mutex> guard(cacheLock_);
    const auto found = cache_.find(path);
    // A hit hands back the shared content without opening the file again.
    if (found != cache_.end() && found->second.size == size && found->second.modified == modified)
        return found->second.content;

    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return nullptr;
    auto content = std::make_shared<Content>();
    content->bytes = std::move(bytes).str();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(content->bytes.data(), content->bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        return nullptr;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Each byte becomes two upper-case hex digits; 0x3A gives "3A".
    for (unsigned int i = 0; i < length; ++i) {
        content->md5.push_back(kDigits[digest[i] >> 4]);
        content->md5.push_back(kDigits[digest[i] & 0x0F]);
    }
    // The stale entry for this path is dropped first, so its old size is not counted beside the
    // new one.
    cache_.erase(path);
    std::uintmax_t cached = size;
    // The total includes the file just read, though it is not in the map yet.
    for (const auto& entry : cache_) cached += entry.second.size;
    // Sessions still sending an evicted file keep their own reference to it.
    while (cached > kCachedBytes && !cache_.empty()) {
        // Entries are evicted in map order, smallest path first, until the total fits: 200 MiB
        // cached plus 100 MiB new exceeds 256 MiB, so entries go until the total is 256 MiB or
        // less. A file larger than the whole limit empties the cache and is still stored.
        cached -= cache_.begin()->second.size;
        cache_.erase(cache_.begin());
    }
    cache_[path] = Cached{content, size, modified};
    return content;
}

}  // namespace korvane
