#pragma once
// A request body put on the engine connection with the one framing its head declares: a
// declared length takes exactly that many bytes, a chunked body is chunked here. Pure: it
// turns stream chunks into the bytes to write.

#include "request_head.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace link_client::engine {

class body_framer_t {
public:
  body_framer_t(body_kind_e kind, std::uint64_t length);
  // The bytes to write for one chunk of the stream; std::nullopt when it runs past the length.
  std::optional<std::vector<std::uint8_t>> chunk(std::span<const std::uint8_t> data);
  // The bytes that end the body; std::nullopt when the stream ended short of the length.
  std::optional<std::vector<std::uint8_t>> end();

private:
  body_kind_e m_kind;
  std::uint64_t m_remaining;
};

} // namespace link_client::engine
