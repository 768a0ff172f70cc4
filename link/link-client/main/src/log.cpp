#include "log.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <memory>
#include <optional>

namespace link_client {
namespace {

struct installed_t {
  log_filter_t filter;
  std::shared_ptr<spdlog::logger> logger;
};

// Set once at start-up, before any other thread runs, and never replaced.
std::atomic<const installed_t*> installed{nullptr};

spdlog::level::level_enum to_spdlog(log_level_e level) {
  switch (level) {
  case log_level_e::trace:
    return spdlog::level::trace;
  case log_level_e::debug:
    return spdlog::level::debug;
  case log_level_e::info:
    return spdlog::level::info;
  case log_level_e::warn:
    return spdlog::level::warn;
  case log_level_e::error:
    return spdlog::level::err;
  }
  return spdlog::level::err;
}

// The level as a word of five columns, so messages line up.
class level_flag_t final : public spdlog::custom_flag_formatter {
public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view word = "ERROR";
    switch (msg.level) {
    case spdlog::level::trace:
      word = "TRACE";
      break;
    case spdlog::level::debug:
      word = "DEBUG";
      break;
    case spdlog::level::info:
      word = " INFO";
      break;
    case spdlog::level::warn:
      word = " WARN";
      break;
    default:
      break;
    }
    dest.append(word.data(), word.data() + word.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<level_flag_t>();
  }
};

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (byte < 0x20 || byte == 0x7f) {
        out += "\\u00";
        out += digits[byte >> 4];
        out += digits[byte & 15];
      } else {
        out += c;
      }
    }
  }
}

bool needs_quotes(std::string_view value) {
  if (value.empty()) {
    return true;
  }
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '"' || c == '=' || c == '\\') {
      return true;
    }
  }
  return false;
}

} // namespace

bool install_log(log_filter_t filter) {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  // UTC with microseconds, the level, then the text: no target and no colour.
  auto formatter =
      std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  formatter->add_flag<level_flag_t>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %v");
  sink->set_formatter(std::move(formatter));
  auto logger = std::make_shared<spdlog::logger>("link-client", std::move(sink));
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  auto next = std::make_unique<installed_t>(installed_t{std::move(filter), std::move(logger)});
  const installed_t* none = nullptr;
  if (!installed.compare_exchange_strong(none, next.get())) {
    return false;
  }
  next.release(); // lives to the end of the process, for every thread that logs
  return true;
}

bool log_enabled(std::string_view target, log_level_e level) {
  const auto* log = installed.load(std::memory_order_acquire);
  return log != nullptr && log->filter.allows(target, level);
}

void log_event(std::string_view target, log_level_e level, std::string_view message,
               std::span<const log_field_t> fields) {
  const auto* log = installed.load(std::memory_order_acquire);
  if (log == nullptr || !log->filter.allows(target, level)) {
    return;
  }
  const auto text = log_text(message, fields);
  log->logger->log(to_spdlog(level), spdlog::string_view_t{text.data(), text.size()});
}

link_proto::log_fn_t library_log() {
  return [](std::string_view target, log_level_e level, std::string_view message,
            std::span<const log_field_t> fields) { log_event(target, level, message, fields); };
}

std::string log_text(std::string_view message, std::span<const log_field_t> fields) {
  std::string out;
  out.reserve(message.size() + 16 * fields.size());
  append_escaped(out, message);
  for (const auto& field : fields) {
    out += ' ';
    out += field.name;
    out += '=';
    if (needs_quotes(field.value)) {
      out += '"';
      for (const char c : field.value) {
        if (c == '"' || c == '\\') {
          out += '\\';
          out += c;
        } else {
          append_escaped(out, std::string_view{&c, 1});
        }
      }
      out += '"';
    } else {
      out += field.value;
    }
  }
  return out;
}

} // namespace link_client
