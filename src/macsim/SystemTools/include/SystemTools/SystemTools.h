#pragma once
// Where the system's command-line tools are. Programs name a tool by its fixed system path
// ("/usr/bin/plutil"); the stand-in answers with its own program of that name, in the folder
// TALLOWFEN_MACSIM_TOOLS_DIR names, else in the folder the build put them in.
//
// The stand-ins:
// - plutil -extract <key> raw -o - <file>: the value of a top-level key of an XML property
//   list (strings, numbers and booleans); exit status 1 and a message when the file or the
//   key is missing or the value is not a plain one.
// - sw_vers [-productName | -productVersion | -buildVersion]: the system version is the
//   process information stand-in's (TALLOWFEN_MACSIM_OS_VERSION).
// - launchctl print|bootout <target>: the loaded jobs are the lines of the file named by
//   TALLOWFEN_MACSIM_LAUNCHD_JOBS (none when it is unset); bootout removes the line.

#include <string>
#include <string_view>

std::string macsim_system_tool(std::string_view system_path);
