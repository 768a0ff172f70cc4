#pragma once
// The user's Movies folder. On Linux it is the desktop's videos folder, as `xdg-user-dir VIDEOS`
// finds it (XDG_VIDEOS_DIR in user-dirs.dirs of the user's configuration folder, else in the
// environment), read on every call; without one, "Videos" in the home folder; without a home
// folder there is none. The folder is named, not created.

#include <optional>
#include <string>

namespace macsim::foundation {

std::optional<std::string> movies_directory();

} // namespace macsim::foundation
