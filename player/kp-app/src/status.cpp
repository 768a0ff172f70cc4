#include "kp_app/status.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace kestrove_player::status {

namespace {

void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case 0x08: out += "\\b"; break;
    case 0x09: out += "\\t"; break;
    case 0x0A: out += "\\n"; break;
    case 0x0C: out += "\\f"; break;
    case 0x0D: out += "\\r"; break;
    default:
      if (c < 0x20) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
      } else {
        out += ch;
      }
    }
  }
  out += '"';
}

} // namespace

std::string_view code_name(std::uint8_t code) {
  switch (code) {
  case ok: return "ok";
  case internal: return "internal";
  case bad_args: return "bad_args";
  case identity: return "identity";
  case host_unreachable: return "host_unreachable";
  case not_paired: return "not_paired";
  case app_not_found: return "app_not_found";
  case stream_start_failed: return "stream_start_failed";
  case connection_lost: return "connection_lost";
  case host_busy: return "host_busy";
  }
  return "internal";
}

namespace {

// Never destroyed: a thread may end the run abruptly while the process is exiting.
struct stdout_state_t {
  std::mutex lock;
  bool finished = false;
  int code = 0;
};
stdout_state_t& stdout_state() {
  static auto* state = new stdout_state_t;
  return *state;
}

void write_all(std::string_view bytes) {
  // Straight to the descriptor: no buffer to flush, and a closed pipe is only EPIPE because
  // SIGPIPE is ignored.
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The exit code of a line that ends the run ("ended" or "error"); none for every other line.
std::optional<int> final_code(std::string_view bytes) {
  const auto j = nlohmann::json::parse(bytes, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto event = j.find("event");
  if (event == j.end() || !event->is_string() || (*event != "ended" && *event != "error")) return std::nullopt;
  const auto code = j.find("exit_code");
  return code != j.end() && code->is_number_integer() ? code->get<int>() : 0;
}

nlohmann::json error_fields(std::uint8_t code, std::string_view message) {
  return {{"code", std::string(code_name(code))}, {"exit_code", code}, {"message", std::string(message)}};
}

} // namespace

void Stdout::line(std::string_view bytes) {
  auto& state = stdout_state();
  const std::lock_guard guard(state.lock);
  if (state.finished) return;
  write_all(bytes);
  if (const auto code = final_code(bytes)) {
    state.finished = true;
    state.code = *code;
  }
}

int end_abruptly(std::uint8_t code, std::string_view message) {
  const std::string line = event_line("error", error_fields(code, message));
  auto& state = stdout_state();
  const std::lock_guard guard(state.lock);
  if (state.finished) return state.code;
  write_all(line);
  state.finished = true;
  state.code = code;
  return code;
}

Stdout& stdout_sink() {
  static Stdout sink;
  return sink;
}

void write_qt_number(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  if (std::trunc(x) == x && std::fabs(x) <= 9007199254740992.0) {
    out += std::to_string(static_cast<std::int64_t>(x)); // -0.0 becomes 0
    return;
  }
  const double v = std::fabs(x);
  // Shortest round-trip digits in exponent form: d[.ddd]e±XX.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  int e = 0;
  std::string_view exp_text = sci.substr(epos + 1);
  const bool exp_negative = exp_text.front() == '-';
  exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), e);
  if (exp_negative) e = -e;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());
  const int scientific_len = n + (n > 1 ? 1 : 0) + 4 + (std::abs(e) > 99 ? 1 : 0);
  const int fixed_len = e < 0 ? n - e + 1 : (e + 1 < n ? n + 1 : e + 1);
  if (x < 0) out += '-';
  if (scientific_len < fixed_len) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += e >= 0 ? '+' : '-';
    const int a = std::abs(e);
    if (a < 10) out += '0';
    out += std::to_string(a);
  } else if (e < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out += digits;
  } else if (e + 1 < n) {
    out.append(digits, 0, static_cast<std::size_t>(e + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(e + 1));
  } else {
    out += digits;
    out.append(static_cast<std::size_t>(e + 1 - n), '0');
  }
}

void write_qt_json(const nlohmann::json& value, std::string& out) {
  using t = nlohmann::json::value_t;
  switch (value.type()) {
  case t::null:
  case t::discarded: out += "null"; break;
  case t::boolean: out += value.get<bool>() ? "true" : "false"; break;
  case t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
  case t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
  case t::number_float: write_qt_number(out, value.get<double>()); break;
  case t::string: write_string(out, value.get_ref<const std::string&>()); break;
  case t::binary: out += "null"; break;
  case t::array: {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      write_qt_json(element, out);
    }
    out += ']';
    break;
  }
  case t::object: {
    // The object's map orders keys by unsigned byte comparison already.
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      write_string(out, key);
      out += ':';
      write_qt_json(member, out);
    }
    out += '}';
    break;
  }
  }
}

std::string event_line(std::string_view name, const nlohmann::json& fields) {
  if (!fields.is_null() && !fields.is_object())
    throw std::logic_error("status fields must be an object, got " + fields.dump());
  nlohmann::json object = fields.is_null() ? nlohmann::json::object() : fields;
  object["event"] = std::string(name);
  std::string out;
  out.reserve(256);
  write_qt_json(object, out);
  out += '\n';
  return out;
}

void emit(StatusSink& sink, std::string_view name, const nlohmann::json& fields) {
  sink.line(event_line(name, fields));
}

void emit_error(StatusSink& sink, std::uint8_t code, std::string_view message) {
  emit(sink, "error", error_fields(code, message));
}

} // namespace kestrove_player::status
