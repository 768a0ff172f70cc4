// Game library files as found on disk: Steam's library list and app manifests (VDF text) and
// Epic's manifest items (JSON). None of it may crash on any input, and what the readers
// accept must pass their own checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gamestream/now_playing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text{reinterpret_cast<const char*>(data), size};
  now_playing::vdf_tokens(text);
  now_playing::parse_library_folders(text);
  if (auto app = now_playing::parse_app_manifest(text)) {
    if (app->appid.empty() || app->name.empty() || app->installdir.empty() ||
        app->installdir.find("..") != std::string::npos) {
      std::abort();
    }
  }
  if (auto item = now_playing::parse_epic_item(text)) {
    if (item->app_name.empty() || item->display_name.empty() || item->install_location.empty()) {
      std::abort();
    }
  }
  return 0;
}
