#include "tunnel/status_event.h"

#include "link_proto/json_text.h"

#include <cstdlib>

namespace link_client::tunnel {
namespace {

using link_proto::json::append_string;

void append_text(std::string& out, std::string_view name, std::string_view value) {
  out += ',';
  append_string(out, name);
  out += ':';
  append_string(out, value);
}

struct line_builder_t {
  std::string& out;

  void operator()(const connected_event_t& event) const {
    append_string(out, "connected");
    append_text(out, "host", event.host);
    append_text(out, "label", event.label);
    append_text(out, "public_url", event.public_url);
    if (!event.cloud_key.empty()) {
      append_text(out, "cloud_key", event.cloud_key);
    }
  }
  void operator()(const disconnected_event_t& event) const {
    append_string(out, "disconnected");
    append_text(out, "reason", event.reason);
    out += ",\"retry_in_ms\":" + std::to_string(event.retry_in_ms);
    if (event.update_required) {
      out += ",\"update_required\":true";
    }
  }
  void operator()(const rejected_event_t& event) const {
    append_string(out, "rejected");
    append_text(out, "reason", event.reason);
    append_text(out, "message", event.message);
  }
};

} // namespace

std::string event_line(const link_status_event_t& event) {
  std::string out;
  out.reserve(128);
  out += "{\"event\":";
  std::visit(line_builder_t{out}, event);
  out += "}\n";
  return out;
}

void write_event(const link_status_event_t& event, std::FILE* out) {
  const std::string line = event_line(event);
  flockfile(out);
  const bool written =
      std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fflush(out) == 0;
  funlockfile(out);
  if (!written) {
    std::fputs("internal failure: link_client::tunnel write_event: cannot write an event line "
               "to standard output\n",
               stderr);
    std::abort();
  }
}

} // namespace link_client::tunnel
