#pragma once
// Starting child programs. Kept apart from platform/common.h because Boost.Process is heavy.

#include <cstdio>
#include <string>
#include <system_error>

#include <boost/process/child.hpp>
#include <boost/process/environment.hpp>
#include <boost/process/filesystem.hpp>
#include <boost/process/group.hpp>

namespace platf {

// Starts cmd (split into program and arguments without a shell) with the given environment,
// in working_dir (the current folder when empty) and, when group is given, in that process
// group (the first child becomes its leader). The child's standard input is the null device;
// its standard output and error both go to file, or to the null device when file is null.
// Only the three standard streams are inherited, and the child starts with every signal
// unblocked and at its default disposition. Start errors land in ec, never as exceptions;
// on error the returned child is not valid.
// elevated and interactive are accepted for other platforms and ignored here.
boost::process::child run_command(bool elevated, bool interactive, const std::string& cmd,
                                  const boost::process::filesystem::path& working_dir,
                                  const boost::process::environment& env, FILE* file,
                                  std::error_code& ec, boost::process::group* group);

} // namespace platf
