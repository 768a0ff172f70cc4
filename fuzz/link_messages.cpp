// The link protocol's readers on arbitrary text: the server's hello and verdict come from the
// link server, presence lines from the engine, the WebTransport offer from either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link_proto/messages.h"
#include "link_proto/presence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text{reinterpret_cast<const char*>(data), size};

  // An unreadable message always says why.
  const auto hello = link_proto::read_server_hello(text);
  if (!hello.ok() && hello.error().text.empty()) {
    std::abort();
  }
  const auto verdict = link_proto::read_server_verdict(text);
  if (!verdict.ok() && verdict.error().text.empty()) {
    std::abort();
  }
  if (verdict.ok()) {
    if (const auto* rejected = std::get_if<link_proto::rejected_t>(&verdict.get())) {
      const auto code = link_proto::reject_reason_code(rejected->reason);
      if (link_proto::reject_reason_from_code(code) != rejected->reason) {
        std::abort();
      }
    }
  }

  // What is forwarded is one line and passes again unchanged.
  const auto presence = link_proto::presence_message(text);
  if (presence.ok()) {
    const std::string forwarded(presence.get().begin(), presence.get().end());
    if (forwarded.find('\n') != std::string::npos ||
        !forwarded.starts_with("{\"type\":\"presence\",")) {
      std::abort();
    }
    const auto again = link_proto::presence_message(forwarded);
    if (!again.ok() || again.get() != presence.get()) {
      std::abort();
    }
  } else if (presence.error().text.empty()) {
    std::abort();
  }

  // An offer that reads writes back to text that reads as the same offer.
  const auto info = link_proto::read_web_transport_info(text);
  if (info.ok()) {
    const auto again =
        link_proto::read_web_transport_info(link_proto::write_web_transport_info(info.get()));
    if (!again.ok() || !(again.get() == info.get())) {
      std::abort();
    }
  }
  return 0;
}
