#pragma once

#include <string>

namespace korvane {

// Writes `bytes` to a temporary file beside `path` and renames it over
// `path`, so readers see the old file or the new one, never a partial one.
// False (and nothing changed) when any step fails.
// Who may read the new file: everyone, or its owner alone (for what may hold
// a secret). Windows leaves that to the folder's permissions.
enum class FileReaders { everyone, ownerOnly };

bool replaceFile(const std::string& path, const std::string& bytes, FileReaders readers);

}  // namespace korvane
