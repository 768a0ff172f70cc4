#pragma once
// Where clips go and what they are called: the clips folder, the saved clip's readable name
// and the clip id as text.

#include <array>
#include <concepts>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>

namespace kestrove_player::session_tools {

// The folder saved clips go to, and how the user is told about it.
struct ClipsDir {
  std::filesystem::path folder;
  std::string place;

  ClipsDir(std::filesystem::path folder_in, std::string place_in)
      : folder(std::move(folder_in)), place(std::move(place_in)) {}
  // A folder alone is shown as its path.
  template <class Path>
    requires std::constructible_from<std::filesystem::path, const Path&>
  ClipsDir(const Path& folder_in) : folder(folder_in), place(folder.string()) {}
};

// "Kestrove" in the desktop's videos folder (~/Videos unless the desktop names another; the
// relative "Videos/Kestrove" without a home folder), shown as "Videos › Kestrove".
ClipsDir clips_dir();

// "Kestrove clip – <host> – YYYY-MM-DD HH.MM.SS.mp4" for a local date and time; characters a
// file name cannot hold become "_" and white space is trimmed off the host name.
std::string file_name(const std::string& host, const std::tm& local);

// The 16 bytes as 32 lower-case hexadecimal digits.
std::string clip_hex(const std::array<std::uint8_t, 16>& id);

} // namespace kestrove_player::session_tools
