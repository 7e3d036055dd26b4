/*
 * Keeps a comN symbolic link in a folder pointed where a simulator wants it. replacePortLink
 * builds the new link under a side name and renames it over the entry. HeldPortLink remembers the
 * link it displaced and every target it set. release puts the old link back, or removes the entry,
 * only while the entry still points at one of those targets.
 */
#include "tools/padpeer/PortLink.h"

#include <algorithm>
#include <filesystem>

namespace korvane::padpeer {

void replacePortLink(const std::string& link, const std::string& target, std::error_code& error) {
    const std::string fresh = link + ".linking";
    // A side entry left from an earlier attempt is removed first, because create_symlink fails
    // when the name already exists.
    std::filesystem::remove(fresh, error);
    if (error) return;
    std::filesystem::create_symlink(target, fresh, error);
    if (!error) std::filesystem::rename(fresh, link, error);
}

const std::string& HeldPortLink::pointAt(const std::string& folder, int portNumber, const std::string& target) {
    const std::string link = folder + "/com" + std::to_string(portNumber);
    // Calling again for the entry already held keeps previous_, so only the target changes.
    if (link != path_) {
        release();
        std::filesystem::create_directories(folder);
        std::error_code notALink;
        const std::filesystem::path before = std::filesystem::read_symlink(link, notALink);
        if (!notALink) previous_ = before.string();
        path_ = link;
    }
    std::error_code error;
    repoint(target, error);
    if (error) throw std::filesystem::filesystem_error("cannot link " + link, link, target, error);
    return path_;
}

void HeldPortLink::repoint(const std::string& target, std::error_code& error) {
    targets_.push_back(target);
    replacePortLink(path_, target, error);
}

void HeldPortLink::release() {
    if (path_.empty()) return;
    std::error_code error;
    const std::filesystem::path now = std::filesystem::read_symlink(path_, error);
    if (!error && std::find(targets_.begin(), targets_.end(), now.string()) != targets_.end()) {
        if (previous_) replacePortLink(path_, *previous_, error);
        else std::filesystem::remove(path_, error);
    }
    path_.clear();
    previous_.reset();
    targets_.clear();
}

}  // namespace korvane::padpeer
