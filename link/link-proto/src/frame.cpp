#include "link_proto/frame.h"

#include <algorithm>

namespace link_proto::mux {

bytes_t::bytes_t(std::vector<std::uint8_t> owned)
    : m_buffer(std::make_shared<const std::vector<std::uint8_t>>(std::move(owned))), m_size(m_buffer->size())
{
}

bytes_t::bytes_t(std::shared_ptr<const std::vector<std::uint8_t>> buffer, std::size_t offset, std::size_t size)
    : m_buffer(std::move(buffer)), m_offset(offset), m_size(size)
{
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

frame_result_t<std::vector<std::uint8_t>> encode_frame(const mux_frame_t&)
{
  return {frame_error_t{frame_error_e::too_short}};
}

frame_result_t<mux_frame_t> decode_frame(std::span<const std::uint8_t>)
{
  return {frame_error_t{frame_error_e::too_short}};
}

frame_result_t<mux_frame_t> decode_frame(std::shared_ptr<const std::vector<std::uint8_t>>)
{
  return {frame_error_t{frame_error_e::too_short}};
}

} // namespace link_proto::mux
