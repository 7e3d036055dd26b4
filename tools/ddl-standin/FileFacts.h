#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::ddlstandin {

// The operating system's part of a "files" line of the record.

// The mode column of the regular file `entry`. On Linux its permission bits
// in octal ("600" for the files the loader writes privately). Windows has no
// mode; there it is the attributes read-only, hidden and system as three
// letters "rhs", each "-" when not set: "-h-" for the files the loader
// writes hidden, "---" for a plain file.
std::string modeColumn(const std::filesystem::directory_entry& entry);

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 of `data`; nothing when the system cannot hash.
std::optional<Sha256Digest> sha256(std::string_view data);

}  // namespace korvane::ddlstandin
