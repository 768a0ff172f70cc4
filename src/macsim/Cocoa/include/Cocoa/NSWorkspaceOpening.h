#pragma once
// Opening URLs and files with the user's default applications, and showing files in the
// file manager (GIO: the desktop's default handlers and the file manager's D-Bus service).

#include <string>
#include <vector>

namespace macsim::cocoa {

// Empty on success, else the reason.
std::string open_url(const std::string& url);
// Shows the files selected in the file manager; without a file manager service, opens the
// folder of the first one. Empty on success, else the reason.
std::string reveal_in_file_viewer(const std::vector<std::string>& paths);

} // namespace macsim::cocoa
