#pragma once
// Replacing a stored file whole: readers see either the old file or the new one, never a part.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace core {

// Creates the file's folder (with its parents) when missing and replaces the file whole,
// owner-only, through a temporary of a fresh name beside it (made exclusively, never through a
// link, synced, renamed over the file). The failed step's error; the old file stays then.
std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes);

// Writes every byte to `fd`, going on after interrupted writes: whether all went.
bool write_all(int fd, std::string_view bytes);

// The whole file; none when it cannot be read (the reason in `error` when given).
std::optional<std::string> read_file(const std::filesystem::path& path,
                                     std::error_code* error = nullptr);

} // namespace core

namespace core {

// The user's data folder: XDG_DATA_HOME, else ".local/share" in HOME (only absolute paths);
// none when neither is set.
std::optional<std::filesystem::path> user_data_folder();

} // namespace core
