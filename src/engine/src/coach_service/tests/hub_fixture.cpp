#include "hub_fixture.h"

namespace coach_test {

input::touch_port_t make_port(const frame_t& f) {
  input::touch_port_t port;
  port.origin_x = f.origin_x;
  port.origin_y = f.origin_y;
  port.client_width = f.frame_w;
  port.client_height = f.frame_h;
  port.desktop_width = 3840;
  port.desktop_height = 2160;
  port.logical_width = static_cast<int>(f.pic_w * f.scale);
  port.logical_height = static_cast<int>(f.pic_h * f.scale);
  port.letterbox_x = static_cast<float>(f.frame_w - f.pic_w) / 2.0f;
  port.letterbox_y = static_cast<float>(f.frame_h - f.pic_h) / 2.0f;
  port.client_to_capture = static_cast<float>(f.scale);
  port.pixels_per_point = 1.0f;
  return port;
}

coach::identity_t coach_hub_test::identity(const std::string& name, bool allowed,
                                           bool capable) const {
  return coach::identity_t{"player:" + name, name, 2, allowed, capable};
}

std::uint8_t coach_hub_test::join(const std::string& name, std::optional<frame_t> frame,
                                  bool allowed, bool capable) {
  auto session = std::make_shared<session_t>();
  if (frame) {
    session->view = coach::view_t{make_port(*frame), hub.generation()};
  }
  coach::link_t link;
  link.view = [session] { return session->view; };
  link.backlog = [session] { return session->backlog; };
  link.may_view = [session](std::uint64_t moment) {
    session->asked_moments.push_back(moment);
    return session->rewind_access;
  };
  const auto id = hub.join(identity(name, allowed, capable), std::move(link), now, out);
  EXPECT_TRUE(id.has_value());
  sessions[*id] = session;
  return *id;
}

std::vector<coach::out_t> coach_hub_test::take(std::uint8_t to, std::uint16_t type) {
  std::vector<coach::out_t> taken;
  std::vector<coach::out_t> rest;
  for (auto& o : out) {
    if (o.to == to && o.type == type) {
      taken.push_back(std::move(o));
    } else {
      rest.push_back(std::move(o));
    }
  }
  out = std::move(rest);
  return taken;
}

std::vector<coach::pointers_t> coach_hub_test::pointers_to(std::uint8_t to) {
  std::vector<coach::pointers_t> r;
  for (const auto& o : take(to, coach::message_type::pointers)) {
    EXPECT_FALSE(o.reliable);
    r.push_back(*coach::parse_pointers(o.bytes));
  }
  return r;
}

std::vector<coach::ink_relay_t> coach_hub_test::relays_to(std::uint8_t to) {
  std::vector<coach::ink_relay_t> r;
  for (const auto& o : take(to, coach::message_type::ink_relay)) {
    EXPECT_TRUE(o.reliable);
    r.push_back(*coach::parse_ink_relay(o.bytes));
  }
  return r;
}

std::vector<coach::clear_t> coach_hub_test::clears_to(std::uint8_t to) {
  std::vector<coach::clear_t> r;
  for (const auto& o : take(to, coach::message_type::clear)) {
    r.push_back(*coach::parse_clear(o.bytes));
  }
  return r;
}

std::vector<coach::roster_t> coach_hub_test::rosters_to(std::uint8_t to) {
  std::vector<coach::roster_t> r;
  for (const auto& o : take(to, coach::message_type::roster)) {
    EXPECT_LE(o.bytes.size(), 512u);
    r.push_back(*coach::parse_roster(o.bytes));
  }
  return r;
}

void coach_hub_test::pointer(std::uint8_t id, coach::point_t at, std::uint8_t flags,
                             std::uint16_t seq, std::uint32_t epoch, std::uint64_t time) {
  coach::pointer_t p{flags, seq, at, 0, time, epoch};
  hub.on_pointer(id, coach::encode(p), now, out);
}

void coach_hub_test::ink(std::uint8_t id, const coach::ink_t& piece) {
  hub.on_ink(id, coach::encode(piece), now, out);
}

void coach_hub_test::mode(std::uint8_t id, std::uint8_t flags) {
  hub.on_mode(id, coach::encode_mode(flags), now, out);
}

coach::ink_t stroke_piece(std::uint16_t stroke, std::uint16_t offset, std::uint8_t flags,
                          std::vector<coach::point_t> points) {
  coach::ink_t ink;
  ink.kind = 0;
  ink.flags = flags;
  ink.style = 2;
  ink.stroke = stroke;
  ink.offset = offset;
  ink.points = std::move(points);
  return ink;
}

std::uint16_t norm(double v, double size) {
  return coach::normalize(v, size);
}

coach::point_t px(double x, double y) {
  return {norm(x, 1920), norm(y, 1080)};
}

} // namespace coach_test
