#include "Foundation/NSMoviesFolder.h"

#include <glib.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace macsim::foundation {
namespace {

std::optional<std::string> home() {
  const char* value = std::getenv("HOME");
  if (value != nullptr && *value == '/') {
    return std::string{value};
  }
  if (const passwd* entry = ::getpwuid(::getuid());
      entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir == '/') {
    return std::string{entry->pw_dir};
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> movies_directory() {
  const gchar* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
  if (videos != nullptr && *videos == '/') {
    return std::string{videos};
  }
  if (auto folder = home()) {
    return *folder + "/Videos";
  }
  return std::nullopt;
}

} // namespace macsim::foundation
