#include "gs_session/control_table.h"

namespace gs_session::control {

namespace {

constexpr std::uint16_t n = none;

MessageTable table_of(int g) {
  MessageTable t;
  t.generation = g;
  t.payload0 = {0, 0};
  t.payload1 = {0};
  switch (g) {
  case 3:
    t.types = {0x1407, 0x1410, 0x1404, 0x140C, 0x1417, n, n, n, n, n, n, n, n};
    t.lengths = {2, 16, 24, 32, 64, n};
    t.payload1 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0};
    t.idr_request_message = true;
    break;
  case 4:
    t.types = {0x0606, 0x0609, 0x0604, 0x060A, 0x0611, n, n, n, n, n, n, n, n};
    t.lengths = {2, 1, 24, 32, 64, n};
    t.idr_request_message = true;
    break;
  case 5:
    t.types = {0x0305, 0x0307, 0x0301, 0x0201, 0x0204, 0x0207, n, n, n, n, n, n, n};
    t.lengths = {2, 1, 24, 32, 80, n};
    break;
  default:
    t.types = {0x0305, 0x0307, 0x0301, 0x0201, 0x0204, 0x0206, 0x010B, 0x0100, 0x010E,
               n,      n,      n,      n};
    t.lengths = {2, 1, 24, 32, 80, n};
    break;
  }
  return t;
}

} // namespace

MessageTable MessageTable::choose(const config::VersionQuad& v) {
  const auto major = v.major();
  if (major == 3 || major == 4 || major == 5) {
    return table_of(major);
  }
  const bool late = major >= 8 || (major == 7 && v.minor() >= 2);
  const bool seven_one = major == 7 && v.minor() == 1;
  const bool encrypted = late || (seven_one && v.build() >= 431);
  const bool ping = late || (seven_one && v.build() >= 415);
  auto t = table_of(7);
  t.periodic_ping = ping;
  if (encrypted) {
    t.encrypted = true;
    t.idr_request_message = true;
    t.types = {0x0302, 0x0307, 0x0301, 0x0201, 0x0204, 0x0206, 0x010B,
               0x0109, 0x010E, 0x5500, 0x5501, 0x5502, 0x5503};
  }
  return t;
}

} // namespace gs_session::control
