#include "stdin_reader.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kp_app/status.h"

namespace kestrove_player::stdin_reader {

namespace {

void read_commands(const session::Sender& sender) {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  for (;;) {
    const ssize_t n = ::getline(&buffer, &capacity, stdin);
    if (n < 0) break;
    const control::Parsed parsed = control::parse_line(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!parsed) continue;
    if (const auto* error = std::get_if<control::ParseError>(&*parsed)) {
      status::emit(status::stdout_sink(), "warning", {{"message", error->message}});
      continue;
    }
    const control::Command& command = std::get<control::Command>(*parsed);
    if (std::holds_alternative<control::cmd::Quit>(command)) break;
    sender.send(session::input::Command{command});
  }
  std::free(buffer);
  sender.send(session::input::Command{control::cmd::Quit{}});
}

} // namespace

void start(session::Sender sender) {
  try {
    std::thread([sender = std::move(sender)] {
      pthread_setname_np(pthread_self(), "stdin");
      read_commands(sender);
    }).detach();
  } catch (const std::system_error&) {
    // The run goes on without standard-input commands.
  }
}

} // namespace kestrove_player::stdin_reader
