#include "kp_cursor/shape_cache.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"

namespace kestrove_player::cursor {

std::optional<Piece> parse_piece(std::span<const std::uint8_t> m) {
  if (m.size() < 20 || m[0] == 0 || m[1] != 0) return std::nullopt;
  Piece p;
  p.index = le16(&m[2]);
  p.count = le16(&m[4]);
  p.id = le32(&m[8]);
  p.width = le16(&m[12]);
  p.height = le16(&m[14]);
  p.hotspot_x = le16(&m[16]);
  p.hotspot_y = le16(&m[18]);
  if (p.index >= p.count || p.id == 0 || p.width < 1 || p.width > max_side || p.height < 1 || p.height > max_side)
    return std::nullopt;
  p.data = m.subspan(20);
  return p;
}

std::shared_ptr<const Shape> ShapeCache::add(const Piece& piece) {
  const std::size_t size = std::size_t{piece.width} * piece.height * 4;
  auto it = std::find_if(partials_.begin(), partials_.end(), [&](const Partial& p) { return p.id == piece.id; });
  if (it != partials_.end() && (it->pixels.size() != size || it->count != piece.count)) {
    partials_.erase(it);
    it = partials_.end();
  }
  if (it == partials_.end()) {
    Partial fresh;
    fresh.id = piece.id;
    fresh.pixels.assign(size, 0);
    fresh.count = piece.count;
    fresh.received.assign(piece.count, false);
    partials_.push_back(std::move(fresh));
    // A host that starts shapes without finishing them must not grow this without end.
    while (partials_.size() > max_partials) partials_.pop_front();
    it = std::prev(partials_.end());
  }
  const std::size_t begin = std::size_t{piece.index} * piece_bytes;
  if (begin + piece.data.size() > it->pixels.size()) {
    partials_.erase(it);
    return nullptr;
  }
  Partial& p = *it;
  p.width = piece.width;
  p.height = piece.height;
  p.hotspot_x = std::min<std::uint16_t>(piece.hotspot_x, static_cast<std::uint16_t>(piece.width - 1));
  p.hotspot_y = std::min<std::uint16_t>(piece.hotspot_y, static_cast<std::uint16_t>(piece.height - 1));
  if (!piece.data.empty()) std::memcpy(p.pixels.data() + begin, piece.data.data(), piece.data.size());
  if (!p.received[piece.index]) {
    p.received[piece.index] = true;
    ++p.received_count;
  }
  if (p.received_count < p.count) return nullptr;

  auto shape = std::make_shared<Shape>();
  shape->id = p.id;
  shape->width = p.width;
  shape->height = p.height;
  shape->hotspot_x = p.hotspot_x;
  shape->hotspot_y = p.hotspot_y;
  shape->pixels = std::move(p.pixels);
  partials_.erase(it);
  std::erase_if(shapes_, [&](const auto& s) { return s->id == shape->id; });
  shapes_.push_back(shape);
  if (shapes_.size() > max_shapes) shapes_.pop_front();
  while (partials_.size() > max_partials) partials_.pop_front();
  return shape;
}

std::shared_ptr<const Shape> ShapeCache::get(std::uint32_t id) {
  auto it = std::find_if(shapes_.begin(), shapes_.end(), [&](const auto& s) { return s->id == id; });
  if (it == shapes_.end()) return nullptr;
  auto shape = *it;
  shapes_.erase(it);
  shapes_.push_back(shape);
  return shape;
}

bool ShapeCache::has(std::uint32_t id) const {
  return std::any_of(shapes_.begin(), shapes_.end(), [&](const auto& s) { return s->id == id; });
}

bool ShapeCache::has_partial(std::uint32_t id) const {
  return std::any_of(partials_.begin(), partials_.end(), [&](const Partial& p) { return p.id == id; });
}

void ShapeCache::clear() {
  shapes_.clear();
  partials_.clear();
}

} // namespace kestrove_player::cursor
