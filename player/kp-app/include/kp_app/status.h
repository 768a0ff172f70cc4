#pragma once
// Status lines: one compact JSON object per line on standard output, keys sorted, numbers in
// the shortest "g" form. The desktop app reads these byte for byte.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrove_player::status {

enum ExitCode : std::uint8_t {
  ok = 0,
  internal = 1,
  bad_args = 2,
  identity = 3,
  host_unreachable = 4,
  not_paired = 5,
  app_not_found = 6,
  stream_start_failed = 7,
  connection_lost = 8,
  host_busy = 9,
};

std::string_view code_name(std::uint8_t code);

// Any thread may write through a sink at any time.
class StatusSink {
public:
  virtual ~StatusSink() = default;
  // One complete line, its line feed included.
  virtual void line(std::string_view bytes) = 0;
};

// Standard output, one process-wide lock around each line's write and flush. The run's final
// line ("ended" or "error") closes it: later lines are dropped, so a run never ends twice.
class Stdout final : public StatusSink {
public:
  void line(std::string_view bytes) override;
};

Stdout& stdout_sink();

void write_qt_json(const nlohmann::json& value, std::string& out);
void write_qt_number(std::string& out, double x);

// fields: null or an object; "event" is set to name whatever the caller put there.
std::string event_line(std::string_view name, const nlohmann::json& fields);

void emit(StatusSink& sink, std::string_view name, const nlohmann::json& fields);
void emit_error(StatusSink& sink, std::uint8_t code, std::string_view message);

// For a run that must end at once, from any thread: writes the "error" line with this code on
// standard output unless a final line is already there, and gives the exit code of the final
// line that stands.
int end_abruptly(std::uint8_t code, std::string_view message);

} // namespace kestrove_player::status
