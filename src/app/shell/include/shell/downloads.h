#pragma once
// Files the app makes for the user (an account export, recovery codes) land in the user's
// Downloads folder under a name no other file has, readable by the user alone.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace webshell {
class App;
}

namespace shell {

// The Downloads folder: the XDG download folder (XDG_DOWNLOAD_DIR in user-dirs.dirs, read by
// GLib), else "Downloads" in the home folder; none without a home folder. Named, not created.
std::optional<std::filesystem::path> downloads_dir();

// Writes `bytes` into `folder` (made when missing) as `file_name`, else "<stem> (2).<ext>" up
// to "<stem> (99).<ext>", never over an existing file, with mode 0600 and synced to the disk.
// Answers {"file", "path"}; else "Couldn’t find your Downloads folder." without a folder, or
// "Couldn’t save <file_name> in Downloads." (the cause logged).
std::variant<nlohmann::json, std::string> save_into(const std::optional<std::filesystem::path>& folder,
                                                    std::string_view file_name,
                                                    std::string_view bytes);

// `save_into` the user's Downloads folder.
std::variant<nlohmann::json, std::string> save_to_downloads(const webshell::App& app,
                                                            std::string_view file_name,
                                                            std::string_view bytes);

} // namespace shell
