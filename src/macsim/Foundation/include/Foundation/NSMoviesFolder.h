#pragma once
// The user's Movies folder. On Linux it is the XDG videos folder (XDG_VIDEOS_DIR in
// user-dirs.dirs, read by GLib), else "Videos" in the home folder; without a home folder there
// is none. The folder is named, not created.

#include <optional>
#include <string>

namespace macsim::foundation {

std::optional<std::string> movies_directory();

} // namespace macsim::foundation
