#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace korvane::padpeer {

// Points the device-folder entry `link` at `target` in one rename, an entry
// already there included. A moment without the entry would send a loader
// that opens it to the system's own serial port of that number.
void replacePortLink(const std::string& link, const std::string& target, std::error_code& error);

// The comN entry a simulator takes over while it runs. When it lets go, what
// was there before comes back: the link it replaced, or no entry at all. An
// entry that another program has pointed elsewhere since is not its own any
// more and is left as it is.
class HeldPortLink {
public:
    HeldPortLink() = default;
    ~HeldPortLink() { release(); }
    HeldPortLink(const HeldPortLink&) = delete;
    HeldPortLink& operator=(const HeldPortLink&) = delete;

    // Points `folder`/comN at `target` (the folder is made when missing) and
    // returns the entry's path; throws std::filesystem::filesystem_error.
    // The first call notes the link it replaces.
    const std::string& pointAt(const std::string& folder, int portNumber, const std::string& target);
    // The entry taken already, at another target (an unplugged pad's: nothing).
    void repoint(const std::string& target, std::error_code& error);
    void release();

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::optional<std::string> previous_;  // the link that was there
    std::vector<std::string> targets_;     // everything this one pointed the entry at
};

}  // namespace korvane::padpeer
