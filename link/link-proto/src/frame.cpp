#include "link_proto/frame.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include <utf8/utf8.h>

namespace link_proto::mux {
namespace {

constexpr std::size_t header_size = 5;

enum frame_type_e : std::uint8_t {
  type_open = 1,
  type_head = 2,
  type_data = 3,
  type_end = 4,
  type_reset = 5,
  type_credit = 6,
  type_ping = 7,
  type_pong = 8,
  type_meta = 9,
};

using failure_t = std::optional<frame_error_t>;

frame_error_t error(frame_error_e kind)
{
  return frame_error_t{kind};
}

// Code bytes above the five known ones are read, named and written as Cancel, so a frame
// never carries a code its receiver would read differently.
reset_code_e known_code(std::uint8_t byte)
{
  return byte > static_cast<std::uint8_t>(reset_code_e::too_large) ? reset_code_e::cancel
                                                                  : static_cast<reset_code_e>(byte);
}

// Reads big-endian fields off one message; every read is preceded by a check of what is left.
class reader_t {
public:
  explicit reader_t(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  std::size_t left() const { return m_bytes.size() - m_at; }
  std::size_t at() const { return m_at; }

  // The caller has checked that `width` bytes are left.
  std::uint64_t number(std::size_t width)
  {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      value = (value << 8) | m_bytes[m_at + i];
    }
    m_at += width;
    return value;
  }

  failure_t bytes16(std::string& out)
  {
    if (left() < 2) {
      return error(frame_error_e::too_short);
    }
    const auto length = static_cast<std::size_t>(number(2));
    if (left() < length) {
      return error(frame_error_e::too_short);
    }
    out.assign(reinterpret_cast<const char*>(m_bytes.data() + m_at), length);
    m_at += length;
    return std::nullopt;
  }

  failure_t str16(std::string& out)
  {
    if (auto failed = bytes16(out)) {
      return failed;
    }
    if (!utf8::valid(out)) {
      return error(frame_error_e::invalid_utf8);
    }
    return std::nullopt;
  }

  failure_t header_list(header_list_t& out)
  {
    if (left() < 2) {
      return error(frame_error_e::too_short);
    }
    const auto count = static_cast<std::size_t>(number(2));
    // Every header needs at least its two length fields: a count the bytes cannot hold is
    // refused before anything is reserved for it.
    if (left() / 4 < count) {
      return error(frame_error_e::too_short);
    }
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      header_t header;
      if (auto failed = str16(header.name)) {
        return failed;
      }
      if (auto failed = bytes16(header.value)) {
        return failed;
      }
      out.push_back(std::move(header));
    }
    return std::nullopt;
  }

  failure_t finish() const
  {
    return left() == 0 ? std::nullopt : failure_t(error(frame_error_e::trailing_bytes));
  }

private:
  std::span<const std::uint8_t> m_bytes;
  std::size_t m_at = 0;
};

// Where a received payload comes from: shared with the message when it was handed over as a
// shared buffer, copied otherwise.
struct source_t {
  std::span<const std::uint8_t> bytes;
  const std::shared_ptr<const std::vector<std::uint8_t>>* shared = nullptr;

  bytes_t payload(std::size_t offset) const
  {
    const std::size_t size = bytes.size() - offset;
    if (shared) {
      return bytes_t(*shared, offset, size);
    }
    return bytes_t(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end()));
  }
};

frame_result_t<mux_frame_t> fail(frame_error_t e)
{
  return {std::move(e)};
}

frame_result_t<mux_frame_t> done(mux_frame_t frame, const reader_t& in)
{
  if (auto failed = in.finish()) {
    return fail(*failed);
  }
  return {std::move(frame)};
}

frame_result_t<mux_frame_t> decode(const source_t& source)
{
  const auto bytes = source.bytes;
  if (bytes.size() > MAX_FRAME) {
    return fail(error(frame_error_e::too_large));
  }
  if (bytes.size() < header_size) {
    return fail(error(frame_error_e::too_short));
  }
  reader_t in(bytes);
  const auto type = static_cast<std::uint8_t>(in.number(1));
  const auto stream = static_cast<std::uint32_t>(in.number(4));
  const bool connection_frame = type == type_ping || type == type_pong || type == type_meta;
  if (connection_frame != (stream == 0)) {
    return fail(error(frame_error_e::bad_stream_id));
  }
  const std::size_t rest = in.left();

  switch (type) {
  case type_open: {
    if (rest == 0) {
      return fail(error(frame_error_e::too_short));
    }
    open_t open;
    open.stream = stream;
    // Bits 1 to 7 are reserved: only the upgrade bit is kept.
    open.upgrade = (in.number(1) & 0x01) != 0;
    if (auto failed = in.str16(open.method)) {
      return fail(*failed);
    }
    if (auto failed = in.str16(open.path)) {
      return fail(*failed);
    }
    if (auto failed = in.header_list(open.headers)) {
      return fail(*failed);
    }
    return done(std::move(open), in);
  }
  case type_head: {
    if (rest < 2) {
      return fail(error(frame_error_e::too_short));
    }
    head_t head;
    head.stream = stream;
    head.status = static_cast<std::uint16_t>(in.number(2));
    if (auto failed = in.header_list(head.headers)) {
      return fail(*failed);
    }
    return done(std::move(head), in);
  }
  case type_data:
  case type_meta: {
    if (rest == 0 || rest > MAX_DATA) {
      return fail(error(frame_error_e::bad_data_size));
    }
    if (type == type_data) {
      return {data_t{.stream = stream, .payload = source.payload(in.at())}};
    }
    return {meta_t{.payload = source.payload(in.at())}};
  }
  case type_end:
    return done(end_t{.stream = stream}, in);
  case type_reset: {
    if (rest == 0) {
      return fail(error(frame_error_e::too_short));
    }
    const reset_t reset{.stream = stream, .code = known_code(static_cast<std::uint8_t>(in.number(1)))};
    return done(reset, in);
  }
  case type_credit: {
    if (rest < 4) {
      return fail(error(frame_error_e::too_short));
    }
    const credit_t credit{.stream = stream, .credit = static_cast<std::uint32_t>(in.number(4))};
    return done(credit, in);
  }
  case type_ping:
  case type_pong: {
    if (rest < 8) {
      return fail(error(frame_error_e::too_short));
    }
    const std::uint64_t value = in.number(8);
    if (type == type_ping) {
      return done(ping_t{.value = value}, in);
    }
    return done(pong_t{.value = value}, in);
  }
  default:
    return fail(frame_error_t{frame_error_e::unknown_type, type});
  }
}

// Encoding measures the frame first, so that every limit is checked before anything is
// written and the result is allocated once at its exact size.
failure_t measure_text(const std::string& field, std::size_t& size)
{
  if (field.size() > MAX_FIELD) {
    return error(frame_error_e::field_too_long);
  }
  // The peer refuses the whole tunnel over a text field that is not UTF-8: such a frame is
  // refused here instead, where only its stream is lost.
  if (!utf8::valid(field)) {
    return error(frame_error_e::invalid_utf8);
  }
  size += 2 + field.size();
  return std::nullopt;
}

failure_t measure_headers(const header_list_t& headers, std::size_t& size)
{
  if (headers.size() > MAX_FIELD) {
    return error(frame_error_e::field_too_long);
  }
  std::size_t block = 2;
  for (const auto& header : headers) {
    if (auto failed = measure_text(header.name, block)) {
      return failed;
    }
    if (header.value.size() > MAX_FIELD) {
      return error(frame_error_e::field_too_long);
    }
    block += 2 + header.value.size();
  }
  if (block > MAX_HEADER_BLOCK) {
    return error(frame_error_e::too_large);
  }
  size += block;
  return std::nullopt;
}

failure_t measure_payload(const bytes_t& payload, std::size_t& size)
{
  if (payload.empty() || payload.size() > MAX_DATA) {
    return error(frame_error_e::bad_data_size);
  }
  size += payload.size();
  return std::nullopt;
}

// The body's size after the five header bytes, or why the frame cannot be encoded.
failure_t measure(const mux_frame_t& frame, std::size_t& size)
{
  struct visitor_t {
    std::size_t& size;
    failure_t operator()(const open_t& f) const
    {
      size += 1;
      if (auto failed = measure_text(f.method, size)) {
        return failed;
      }
      if (auto failed = measure_text(f.path, size)) {
        return failed;
      }
      return measure_headers(f.headers, size);
    }
    failure_t operator()(const head_t& f) const
    {
      size += 2;
      return measure_headers(f.headers, size);
    }
    failure_t operator()(const data_t& f) const { return measure_payload(f.payload, size); }
    failure_t operator()(const end_t&) const { return std::nullopt; }
    failure_t operator()(const reset_t&) const { return size += 1, std::nullopt; }
    failure_t operator()(const credit_t&) const { return size += 4, std::nullopt; }
    failure_t operator()(const ping_t&) const { return size += 8, std::nullopt; }
    failure_t operator()(const pong_t&) const { return size += 8, std::nullopt; }
    failure_t operator()(const meta_t& f) const { return measure_payload(f.payload, size); }
  };
  return std::visit(visitor_t{size}, frame);
}

// Appends to a buffer that `measure` sized: nothing is written twice and nothing moves.
class writer_t {
public:
  explicit writer_t(std::vector<std::uint8_t>& out) : m_out(out) {}

  void number(std::uint64_t value, std::size_t width)
  {
    for (std::size_t i = 0; i < width; ++i) {
      m_out.push_back(static_cast<std::uint8_t>(value >> (8 * (width - 1 - i))));
    }
  }
  // Payloads are copied in pieces: glibc moves one large block with "rep movsb", which on some
  // processors runs over ten times slower for some distances between source and destination
  // (a 32 KiB Data frame took 11 µs instead of 0.7); pieces under its threshold take the
  // vector loop whatever the addresses.
  void raw(std::span<const std::uint8_t> bytes)
  {
    constexpr std::size_t piece = 1024;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const auto part = bytes.subspan(at, std::min(piece, bytes.size() - at));
      m_out.insert(m_out.end(), part.begin(), part.end());
    }
  }
  void field16(const std::string& field)
  {
    number(field.size(), 2);
    raw({reinterpret_cast<const std::uint8_t*>(field.data()), field.size()});
  }
  void headers(const header_list_t& list)
  {
    number(list.size(), 2);
    for (const auto& header : list) {
      field16(header.name);
      field16(header.value);
    }
  }

private:
  std::vector<std::uint8_t>& m_out;
};

// The variants are listed in wire order.
static_assert(std::is_same_v<std::variant_alternative_t<type_open - 1, mux_frame_t>, open_t> &&
              std::is_same_v<std::variant_alternative_t<type_data - 1, mux_frame_t>, data_t> &&
              std::is_same_v<std::variant_alternative_t<type_ping - 1, mux_frame_t>, ping_t> &&
              std::is_same_v<std::variant_alternative_t<type_meta - 1, mux_frame_t>, meta_t>);

std::uint8_t type_of(const mux_frame_t& frame)
{
  return static_cast<std::uint8_t>(frame.index() + 1);
}

void write_body(const mux_frame_t& frame, writer_t& out)
{
  struct visitor_t {
    writer_t& out;
    void operator()(const open_t& f) const
    {
      out.number(f.upgrade ? 1 : 0, 1);
      out.field16(f.method);
      out.field16(f.path);
      out.headers(f.headers);
    }
    void operator()(const head_t& f) const
    {
      out.number(f.status, 2);
      out.headers(f.headers);
    }
    void operator()(const data_t& f) const { out.raw(f.payload.span()); }
    void operator()(const end_t&) const {}
    void operator()(const reset_t& f) const
    {
      out.number(static_cast<std::uint8_t>(known_code(static_cast<std::uint8_t>(f.code))), 1);
    }
    void operator()(const credit_t& f) const { out.number(f.credit, 4); }
    void operator()(const ping_t& f) const { out.number(f.value, 8); }
    void operator()(const pong_t& f) const { out.number(f.value, 8); }
    void operator()(const meta_t& f) const { out.raw(f.payload.span()); }
  };
  std::visit(visitor_t{out}, frame);
}

} // namespace

bytes_t::bytes_t(std::vector<std::uint8_t> owned)
    : m_buffer(std::make_shared<const std::vector<std::uint8_t>>(std::move(owned))), m_size(m_buffer->size())
{
}

bytes_t::bytes_t(std::shared_ptr<const std::vector<std::uint8_t>> buffer, std::size_t offset, std::size_t size)
    : m_buffer(std::move(buffer)), m_offset(offset), m_size(size)
{
  // A range outside its buffer would be read past its end: it is clamped to what is there.
  const std::size_t available = m_buffer ? m_buffer->size() : 0;
  m_offset = std::min(m_offset, available);
  m_size = std::min(m_size, available - m_offset);
}

std::span<const std::uint8_t> bytes_t::span() const
{
  return m_buffer ? std::span<const std::uint8_t>(m_buffer->data() + m_offset, m_size)
                  : std::span<const std::uint8_t>();
}

bool bytes_t::operator==(const bytes_t& other) const
{
  const auto a = span();
  const auto b = other.span();
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::string_view reset_code_name(reset_code_e code)
{
  switch (known_code(static_cast<std::uint8_t>(code))) {
  case reset_code_e::protocol:
    return "Protocol";
  case reset_code_e::refused:
    return "Refused";
  case reset_code_e::upstream:
    return "Upstream";
  case reset_code_e::too_large:
    return "TooLarge";
  case reset_code_e::cancel:
    break;
  }
  return "Cancel";
}

std::string frame_error_t::text() const
{
  switch (kind) {
  case frame_error_e::too_short:
    return "frame too short";
  case frame_error_e::too_large:
    return "frame larger than " + std::to_string(MAX_FRAME) + " bytes";
  case frame_error_e::unknown_type:
    return "unknown frame type " + std::to_string(type);
  case frame_error_e::trailing_bytes:
    return "trailing bytes after frame";
  case frame_error_e::invalid_utf8:
    return "invalid UTF-8 in frame";
  case frame_error_e::field_too_long:
    return "field too long";
  case frame_error_e::bad_data_size:
    return "empty data frame or data frame over " + std::to_string(MAX_DATA) + " bytes";
  case frame_error_e::bad_stream_id:
    return "stream id 0 used for a stream frame, or nonzero for a connection frame";
  }
  return "unknown frame error";
}

std::uint32_t frame_stream(const mux_frame_t& frame)
{
  return std::visit(
      [](const auto& f) -> std::uint32_t {
        if constexpr (requires { f.stream; }) {
          return f.stream;
        } else {
          return 0;
        }
      },
      frame);
}

frame_result_t<std::vector<std::uint8_t>> encode_frame(const mux_frame_t& frame)
{
  std::size_t size = header_size;
  if (auto failed = measure(frame, size)) {
    return {*failed};
  }
  if (size > MAX_FRAME) {
    return {error(frame_error_e::too_large)};
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size);
  writer_t out(bytes);
  out.number(type_of(frame), 1);
  out.number(frame_stream(frame), 4);
  write_body(frame, out);
  return {std::move(bytes)};
}

frame_result_t<mux_frame_t> decode_frame(std::span<const std::uint8_t> message)
{
  return decode(source_t{.bytes = message});
}

frame_result_t<mux_frame_t> decode_frame(std::shared_ptr<const std::vector<std::uint8_t>> message)
{
  if (!message) {
    return decode(source_t{});
  }
  return decode(source_t{.bytes = std::span<const std::uint8_t>(*message), .shared = &message});
}

} // namespace link_proto::mux
