// The command line, the configuration file on disk, the logging of options, and options
// persisted back into the file.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>

#include "config/config.h"
#include "config/config_internal.h"
#include "core/file_handler.h"
#include "core/logging.h"
#include "platform/common.h"

namespace fs = std::filesystem;

namespace config {

namespace {

// Options whose values never reach the log.
bool is_redacted(std::string_view name) {
  return name == "csrf_allowed_origins" || name == "webrtc_turn_credential" ||
         name == "webrtc_turn_secret";
}

bool is_flag_letter(char c) {
  return c == '0' || c == '1' || c == '2' || c == 'p';
}

std::mutex persist_mutex;

// The whole file, "" when it does not exist, nothing when it exists but cannot be read.
std::optional<std::string> read_existing(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    return ec ? std::nullopt : std::optional<std::string>{std::string{}};
  }
  try {
    std::ifstream in{path, std::ios::binary};
    if (!in) {
      return std::nullopt;
    }
    std::string text{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
    if (in.bad()) {
      return std::nullopt;
    }
    return text;
  } catch (const std::exception&) {
    // The stream library reports some read errors (a folder, an I/O error) by throwing.
    return std::nullopt;
  }
}

} // namespace

void report_rejection(std::string_view reason) {
  std::cerr << "Error: " << reason << std::endl;
  TF_LOG(fatal) << reason;
}

int apply_flags(std::string_view letters) {
  int ret = 0;
  for (char c : letters) {
    switch (c) {
    case '0':
      brindlow.flags.flip(flag::pin_stdin);
      break;
    case '1':
      brindlow.flags.flip(flag::fresh_state);
      break;
    case '2':
      brindlow.flags.flip(flag::force_video_header_replace);
      break;
    case 'p':
      brindlow.flags.flip(flag::upnp);
      break;
    default:
      TF_LOG(warning) << "config: Unrecognized flag: [" << c << "]";
      ret = -1;
    }
  }
  return ret;
}

void log_config_settings(const option_map_t& vars, bool record) {
  for (const auto& [name, value] : vars) {
    TF_LOG(info) << "config: '" << name << "' = " << (is_redacted(name) ? "[redacted]" : value);
    if (record) {
      modified_config_settings.insert_or_assign(name, value);
    }
  }
}

int apply_config(option_map_t&& vars) {
  log_config_settings(vars, true);

  try {
    apply_options(vars);
  } catch (const std::exception& e) {
    // A folder or the apps file could not be made.
    report_rejection(e.what());
    return -1;
  }

  if (auto it = vars.find("flags"); it != vars.end()) {
    apply_flags(it->second);
    vars.erase(it);
  }

  // Logging does not run yet, so these go to standard output.
  if (brindlow.min_log_level <= 3) {
    for (const auto& [name, _] : vars) {
      std::cout << "Warning: Unrecognized configurable option [" << name << "]" << std::endl;
    }
  }
  return 0;
}

int parse(int argc, char* argv[]) {
  const char* program = argc > 0 && argv[0] ? argv[0] : "tallowfen-engine";

  option_map_t cmd_vars;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];

    if (arg == "--help") {
      logging::print_help(program);
      return 1;
    }

    if (arg.starts_with("--")) {
      // The command and its arguments; main runs it.
      brindlow.cmd.name = arg.substr(2);
      brindlow.cmd.argc = argc - i - 1;
      brindlow.cmd.argv = argv + i + 1;
      break;
    }

    if (arg.starts_with('-')) {
      auto letters = arg.substr(1);
      if (apply_flags(letters) != 0) {
        for (char c : letters) {
          if (!is_flag_letter(c)) {
            std::cerr << "Error: config: Unrecognized flag: [" << c << "]" << std::endl;
          }
        }
        logging::print_help(program);
        return -1;
      }
      continue;
    }

    if (arg.find('=') != std::string_view::npos) {
      auto result = parse_option(arg.data(), arg.data() + arg.size());
      if (!result.option) {
        std::cerr << "Error: config: Invalid option [" << arg << "]: expected name=value"
                  << std::endl;
        logging::print_help(program);
        return -1;
      }
      // The last occurrence on the command line wins.
      cmd_vars.insert_or_assign(std::move(result.option->first), std::move(result.option->second));
      continue;
    }

    brindlow.config_file = arg;
  }

  try {
    if (!file_handler::make_directory(appdata_text())) {
      report_rejection("Couldn't create the application data folder [" + appdata_text() + "]");
      return -1;
    }

    const fs::path config_path{brindlow.config_file};
    if (!fs::exists(fs::symlink_status(config_path))) {
      if (!file_handler::write_file_atomic(brindlow.config_file, "", 0644).empty()) {
        report_rejection("Couldn't create the configuration file [" + brindlow.config_file + "]");
        return -1;
      }
    }

    auto vars = parse_config(file_handler::read_file(brindlow.config_file));
    for (auto& [name, value] : cmd_vars) {
      vars.insert_or_assign(name, std::move(value));
    }

    if (apply_config(std::move(vars)) != 0) {
      return -1;
    }
  } catch (const std::exception& e) {
    // Folders, file status and the apps template report their failures by throwing.
    report_rejection(e.what());
    return -1;
  }
  return 0;
}

bool persist_config_option(std::string_view name, std::string_view value) {
  std::lock_guard lock{persist_mutex};
  const std::string& path = brindlow.config_file;

  // An existing file that cannot be read must not be replaced by this one option.
  auto text = read_existing(path);
  if (!text) {
    TF_LOG(warning) << "Failed to save config option '" << name << "'";
    return false;
  }

  auto rewritten = set_config_option(*text, name, value);
  if (!rewritten) {
    TF_LOG(error) << "config: Refusing to save option '" << name
                  << "': the value must stay on one line and close every '['";
    return false;
  }

  // Replaced whole, never rewritten in place: a crash while saving must not cut the file and
  // lose every setting in it.
  if (const auto failure = file_handler::replace_file(path, *rewritten); !failure.empty()) {
    TF_LOG(warning) << "Failed to save config option '" << name << "'";
    return false;
  }
  return true;
}

} // namespace config
