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
// - sysctl [-n] hw.model machdep.cpu.brand_string kern.osversion: the firmware's product
//   name (else the machine word of uname), the processor's model name of /proc/cpuinfo and
//   the kernel release, one line each; an unknown name is complained of and gives status 1.

#include <string>
#include <string_view>

std::string macsim_system_tool(std::string_view system_path);
