#include "clips/folders.h"

#include "Foundation/NSMoviesFolder.h"

namespace clips {

std::optional<std::filesystem::path> videos_dir() {
  auto movies = macsim::foundation::movies_directory();
  if (!movies) {
    return std::nullopt;
  }
  return std::filesystem::path{*movies} / "Kestrove";
}

std::variant<std::filesystem::path, std::string>
clips_folder(std::string_view dir, const std::optional<std::filesystem::path>& fallback) {
  if (!dir.empty()) {
    if (dir.front() != '/') {
      return std::string{
          "The clips folder isn't a full path. Choose it again in Rewind settings."};
    }
    return std::filesystem::path{std::string{dir}};
  }
  if (!fallback) {
    return std::string{"This computer has no videos folder. Choose a folder for clips in "
                       "Rewind settings."};
  }
  return *fallback;
}

} // namespace clips
