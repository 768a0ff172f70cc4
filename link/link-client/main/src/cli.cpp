#include "cli.h"

#include "cli_table.h"

#include "link_proto/exit_status.h"

#include <utf8/utf8.h>

#include <CLI/CLI.hpp>
#include <arpa/inet.h>

#include <map>
#include <optional>
#include <ostream>
#include <vector>

namespace link_client {
namespace {

// The options whose value is the next argument even when it begins with a hyphen.
bool takes_hyphen_values(std::string_view arg) {
  return arg == "--device-key" || arg == "--nonce";
}

bool takes_value(std::string_view arg) {
  for (const auto& command : commands()) {
    for (const auto& option : command.options) {
      if (arg.starts_with("--") && arg.substr(2) == option.name) {
        return true;
      }
    }
  }
  return false;
}

std::string help_text(const option_t& option) {
  std::string text = option.help != nullptr ? option.help : "";
  std::string notes;
  if (option.required) {
    notes = "required";
  }
  if (option.env != nullptr) {
    notes += (notes.empty() ? "" : "; ") + std::string{"environment "} + option.env;
  }
  if (option.fallback != nullptr) {
    notes += (notes.empty() ? "" : "; ") + std::string{"default "} + option.fallback;
  }
  if (!notes.empty()) {
    text += (text.empty() ? "(" : " (") + notes + ")";
  }
  return text;
}

struct usage_error_t {
  std::string message;
};

// An error message with its controls escaped: a value quoted in it cannot move the cursor of
// the terminal or break the line that the engine logs.
std::string shown(const std::string& text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::uint16_t read_port(const std::string& text, const std::string& what) {
  const auto digits = text.find_first_not_of('0') == std::string::npos
                          ? std::string_view{"0"}
                          : std::string_view{text}.substr(text.find_first_not_of('0'));
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      digits.size() > 5 || std::stoul(std::string{digits}) > 65535) {
    throw usage_error_t{"invalid value '" + text + "' for " + what +
                        ": not a port number from 0 to 65535"};
  }
  return static_cast<std::uint16_t>(std::stoul(std::string{digits}));
}

std::string read_address(const std::string& text, const std::string& what) {
  unsigned char bytes[16];
  char written[INET6_ADDRSTRLEN];
  for (const int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, text.c_str(), bytes) == 1 &&
        inet_ntop(family, bytes, written, sizeof written) != nullptr) {
      return written;
    }
  }
  throw usage_error_t{"invalid value '" + text + "' for " + what + ": not an IP address"};
}

std::string read_text(const std::string& text, const std::string& what) {
  if (!utf8::valid(text)) {
    throw usage_error_t{"invalid value for " + what + ": not valid UTF-8"};
  }
  return text;
}

class values_t {
public:
  values_t(const command_t& command, const std::map<std::string, std::vector<std::string>>& given,
           const env_fn_t& env) {
    // A value on the command line wins, then the environment, then the default.
    for (const auto& option : command.options) {
      const std::string flag = std::string{"--"} + option.name;
      const auto found = given.find(option.name);
      std::optional<std::string> text;
      std::string what = flag;
      if (found != given.end() && !found->second.empty()) {
        text = found->second.front();
      } else if (const char* value = option.env != nullptr ? env(option.env) : nullptr;
                 value != nullptr) {
        text = value;
        what += std::string{" (from "} + option.env + ")";
      } else if (option.fallback != nullptr) {
        text = option.fallback;
      } else if (option.required) {
        throw usage_error_t{
            "the option " + flag + " is required" +
            (option.env != nullptr ? std::string{" (or set "} + option.env + ")" : "")};
      }
      if (text) {
        texts_[option.name] = {*text, what};
      }
    }
  }

  std::string text(const char* name) const {
    const auto& v = texts_.at(name);
    return read_text(v.text, v.what);
  }
  std::filesystem::path path(const char* name) const {
    return std::filesystem::path{texts_.at(name).text};
  }
  std::uint16_t port(const char* name) const {
    const auto& v = texts_.at(name);
    return read_port(v.text, v.what);
  }
  std::string address(const char* name) const {
    const auto& v = texts_.at(name);
    return read_address(v.text, v.what);
  }

private:
  struct value_t {
    std::string text;
    std::string what; // the option, and the variable when the value came from there
  };
  std::map<std::string, value_t> texts_;
};

cli_t build(const std::string& command, const values_t& v, bool watch_stdin) {
  if (command == "run") {
    // Read in the order of the options, so that the first bad one is named.
    run_t run;
    run.server = v.text("server");
    run.key_file = v.path("key-file");
    run.engine_port = v.port("engine-port");
    run.engine_cert = v.path("engine-cert");
    run.engine_host = v.address("engine-host");
    run.watch_stdin = watch_stdin;
    return run;
  }
  if (command == "enroll") {
    enroll_t enroll;
    enroll.server = v.text("server");
    enroll.key_file = v.path("key-file");
    return enroll;
  }
  if (command == "pubkey") {
    return pubkey_t{v.path("key-file")};
  }
  attest_device_t attest;
  attest.key_file = v.path("key-file");
  attest.computer = v.text("computer");
  attest.device_key = v.text("device-key");
  attest.nonce = v.text("nonce");
  attest.authority = v.text("authority");
  return attest;
}

std::string usage_line(const std::string& command) {
  std::string usage = "usage: " + std::string{program_name};
  for (const auto& c : commands()) {
    if (c.name != command) {
      continue;
    }
    usage += " " + command;
    for (const auto& option : c.options) {
      if (option.required) {
        usage += std::string{" --"} + option.name + " <" + option.value_name + ">";
      }
    }
    return usage + " [options]";
  }
  if (command == "help") {
    return usage + " help [<command>]";
  }
  return usage + " <command> [options]";
}

// The command the arguments name: the first one that is no option.
std::string named_command(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") {
      break;
    }
    if (!arg.starts_with("-")) {
      for (const auto& c : commands()) {
        if (arg == c.name) {
          return arg;
        }
      }
      return arg == "help" ? arg : std::string{};
    }
  }
  return {};
}

// Why the arguments name no command: the first one that is neither a program option nor a
// command.
std::string no_command_message(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version") {
      continue;
    }
    if (arg.starts_with("-")) {
      return "unknown option '" + arg + "' (the program's options are --help and --version)";
    }
    return "unknown command '" + arg + "'";
  }
  return "a command is required";
}

int usage_failure(std::ostream& err, const std::string& message, const std::string& command) {
  err << program_name << ": " << shown(message) << "\n"
      << usage_line(command) << "\n"
      << "Run '" << program_name << (command.empty() ? "" : " " + command)
      << " --help' for more information.\n";
  err.flush();
  return link_proto::exit_code(link_proto::exit_status_e::configuration);
}

} // namespace

std::variant<cli_t, int> parse_command_line(int argc, const char* const* argv, const env_fn_t& env,
                                            std::ostream& out, std::ostream& err) {
  CLI::App app{program_description, std::string{program_name}};
  app.set_version_flag("-V,--version",
                       std::string{program_name} + " " + std::string{program_version},
                       "Print the version");
  app.set_help_flag("-h,--help", "Print this help");
  app.require_subcommand(1, 1);

  std::map<std::string, std::map<std::string, std::vector<std::string>>> given;
  std::map<std::string, CLI::App*> subcommands;
  bool watch_stdin = false;
  for (const auto& command : commands()) {
    auto* sub = app.add_subcommand(command.name, command.help);
    for (const auto& option : command.options) {
      auto& slot = given[command.name][option.name];
      sub->add_option(std::string{"--"} + option.name, slot, help_text(option))
          ->type_name(option.value_name)
          ->expected(1)
          ->allow_extra_args(false); // else "[::1]" would be read as the list "::1"
    }
    if (std::string_view{command.name} == "run") {
      sub->add_flag("--watch-stdin", watch_stdin, watch_stdin_help)
          ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    }
    subcommands[command.name] = sub;
  }
  std::string help_topic;
  auto* help = app.add_subcommand("help", "Print this help, or the help of the given command");
  help->add_option("command", help_topic, "The command whose help to print")->type_name("COMMAND");
  subcommands["help"] = help;

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  if (args.empty()) {
    err << app.help();
    err.flush();
    return link_proto::exit_code(link_proto::exit_status_e::configuration);
  }
  const auto command = named_command(args);

  // Base64url values may begin with "-": bind the next argument to the option before the
  // parser could take it for an option of its own. The flag takes no value in any form.
  std::vector<std::string> bound;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      bound.insert(bound.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (takes_hyphen_values(args[i]) && i + 1 < args.size()) {
      if (args[i + 1].empty()) {
        bound.push_back(args[i]); // an empty value joined by "=" would read as no value
        bound.emplace_back();
      } else {
        bound.push_back(args[i] + "=" + args[i + 1]);
      }
      ++i;
      continue;
    }
    // Any other option's value never begins with a hyphen: such an argument is an option, so
    // the option before it has no value (the parser would take it as the value all the same).
    if (takes_value(args[i]) && i + 1 < args.size() && args[i + 1].starts_with("-")) {
      return usage_failure(
          err, "the option " + args[i] + " needs a value ('" + args[i + 1] + "' is an option)",
          command);
    }
    if (args[i].starts_with("--watch-stdin=")) {
      return usage_failure(err, "the flag --watch-stdin takes no value ('" + args[i] + "')",
                           command);
    }
    // "--name=" gives the empty text, which the parser would take for no value at all.
    if (args[i].starts_with("--") && args[i].size() > 3 && args[i].back() == '=' &&
        args[i].find('=') == args[i].size() - 1) {
      bound.push_back(args[i].substr(0, args[i].size() - 1));
      bound.emplace_back();
      continue;
    }
    bound.push_back(args[i]);
  }

  try {
    std::vector<std::string> reversed{bound.rbegin(), bound.rend()};
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    out.flush();
    return link_proto::exit_code(link_proto::exit_status_e::ok);
  } catch (const CLI::CallForVersion&) {
    out << program_name << " " << program_version << "\n";
    out.flush();
    return link_proto::exit_code(link_proto::exit_status_e::ok);
  } catch (const CLI::ParseError& e) {
    return usage_failure(err, command.empty() ? no_command_message(args) : std::string{e.what()},
                         command);
  }

  if (help->parsed()) {
    if (help_topic.empty()) {
      out << app.get_formatter()->make_help(&app, std::string{program_name},
                                            CLI::AppFormatMode::Normal);
    } else if (const auto found = subcommands.find(help_topic); found != subcommands.end()) {
      out << found->second->get_formatter()->make_help(
          found->second, std::string{program_name} + " " + help_topic, CLI::AppFormatMode::Normal);
    } else {
      return usage_failure(err, "no such command: '" + help_topic + "'", "help");
    }
    out.flush();
    return link_proto::exit_code(link_proto::exit_status_e::ok);
  }
  for (const auto& c : commands()) {
    if (!subcommands.at(c.name)->parsed()) {
      continue;
    }
    try {
      return build(c.name, values_t{c, given.at(c.name), env}, watch_stdin);
    } catch (const usage_error_t& e) {
      return usage_failure(err, e.message, c.name);
    }
  }
  return usage_failure(err, "a command is required", command);
}

} // namespace link_client
