#pragma once
// Where clip files go: the folder the user chose in Rewind settings, else "Kestrove" in the
// user's Movies folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace clips {

// The default clips folder: "Kestrove" in the user's Movies folder; none without a home folder.
std::optional<std::filesystem::path> videos_dir();

// The folder for `dir`, the engine's raw clips-folder setting (empty for the default), or the
// user's text saying why there is none.
std::variant<std::filesystem::path, std::string>
clips_folder(std::string_view dir, const std::optional<std::filesystem::path>& fallback);

} // namespace clips
