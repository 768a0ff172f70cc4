#pragma once
// Copying a clip file into the app's own folder.

#include <filesystem>
#include <optional>
#include <string>

namespace clips {

// Copies `from` to `to`, replacing it: the data ranges only, so holes stay holes. None on
// success, else the system's error text; a partial copy is removed.
std::optional<std::string> copy_clip_file(const std::filesystem::path& from,
                                          const std::filesystem::path& to);

} // namespace clips
