#pragma once
// The tunnel's binary frames: one frame per WebSocket binary message, big-endian fields.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace link_proto::mux {

inline constexpr std::size_t MAX_FRAME = 98304;
inline constexpr std::size_t MAX_DATA = 32768;
inline constexpr std::size_t MAX_FIELD = 65535;
inline constexpr std::size_t MAX_HEADER_BLOCK = 65536;

enum class reset_code_e : std::uint8_t { cancel = 0, protocol = 1, refused = 2, upstream = 3, too_large = 4 };

// "Cancel", "Protocol", "Refused", "Upstream", "TooLarge": the names stream errors show.
std::string_view reset_code_name(reset_code_e code);

enum class frame_error_e {
  too_short,
  too_large,
  unknown_type,
  trailing_bytes,
  invalid_utf8,
  field_too_long,
  bad_data_size,
  bad_stream_id,
};

struct frame_error_t {
  frame_error_e kind;
  std::uint8_t type = 0; // the type byte, for unknown_type
  std::string text() const;
  bool operator==(const frame_error_t&) const = default;
};

// A byte range that may share the buffer it was read from, so received payloads are not copied.
class bytes_t {
public:
  bytes_t() = default;
  explicit bytes_t(std::vector<std::uint8_t> owned);
  bytes_t(std::shared_ptr<const std::vector<std::uint8_t>> buffer, std::size_t offset, std::size_t size);
  std::span<const std::uint8_t> span() const;
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  bool operator==(const bytes_t& other) const;

private:
  std::shared_ptr<const std::vector<std::uint8_t>> m_buffer;
  std::size_t m_offset = 0;
  std::size_t m_size = 0;
};

// Names are UTF-8 text, values raw bytes; order, case and repeats are kept.
struct header_t {
  std::string name;
  std::string value;
  bool operator==(const header_t&) const = default;
};
using header_list_t = std::vector<header_t>;

struct open_t {
  std::uint32_t stream = 0;
  bool upgrade = false;
  std::string method;
  std::string path;
  header_list_t headers;
  bool operator==(const open_t&) const = default;
};
struct head_t {
  std::uint32_t stream = 0;
  std::uint16_t status = 0;
  header_list_t headers;
  bool operator==(const head_t&) const = default;
};
struct data_t {
  std::uint32_t stream = 0;
  bytes_t payload;
  bool operator==(const data_t&) const = default;
};
struct end_t {
  std::uint32_t stream = 0;
  bool operator==(const end_t&) const = default;
};
struct reset_t {
  std::uint32_t stream = 0;
  reset_code_e code = reset_code_e::cancel;
  bool operator==(const reset_t&) const = default;
};
struct credit_t {
  std::uint32_t stream = 0;
  std::uint32_t credit = 0;
  bool operator==(const credit_t&) const = default;
};
struct ping_t {
  std::uint64_t value = 0;
  bool operator==(const ping_t&) const = default;
};
struct pong_t {
  std::uint64_t value = 0;
  bool operator==(const pong_t&) const = default;
};
struct meta_t {
  bytes_t payload;
  bool operator==(const meta_t&) const = default;
};

using mux_frame_t = std::variant<open_t, head_t, data_t, end_t, reset_t, credit_t, ping_t, pong_t, meta_t>;

// The frame's stream id: 0 for ping, pong and meta.
std::uint32_t frame_stream(const mux_frame_t& frame);

template <typename T> struct frame_result_t {
  std::variant<T, frame_error_t> value;
  bool ok() const { return value.index() == 0; }
  const T& get() const { return std::get<0>(value); }
  T& get() { return std::get<0>(value); }
  const frame_error_t& error() const { return std::get<1>(value); }
};

// Pure: no state, no logging.
frame_result_t<std::vector<std::uint8_t>> encode_frame(const mux_frame_t& frame);
frame_result_t<mux_frame_t> decode_frame(std::span<const std::uint8_t> message);
// The same, with Data and Meta payloads sharing the received buffer.
frame_result_t<mux_frame_t> decode_frame(std::shared_ptr<const std::vector<std::uint8_t>> message);

} // namespace link_proto::mux
