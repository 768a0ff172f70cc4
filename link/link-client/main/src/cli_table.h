#pragma once
// The commands and options of the command line, in the order the help lists them, with their
// value names, environment variables, defaults and help texts.

#include <vector>

namespace link_client {

struct option_t {
  const char* name; // without the leading "--"
  const char* value_name;
  const char* env;      // null when the option has none
  const char* fallback; // the default, null when there is none
  bool required;
  const char* help; // null when the option has none
};

struct command_t {
  const char* name;
  const char* help;
  std::vector<option_t> options; // the flag --watch-stdin of run aside
};

extern const char* const program_description;
extern const char* const watch_stdin_help;

const std::vector<command_t>& commands();

} // namespace link_client
