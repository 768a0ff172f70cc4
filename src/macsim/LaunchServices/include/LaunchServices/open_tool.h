#pragma once
// Where the desktop's open tool is: the program that opens a URL or file given as its one
// argument with the user's default application.

namespace macsim::launch_services {

// Absolute path of the tool.
const char* open_tool_path();

} // namespace macsim::launch_services
