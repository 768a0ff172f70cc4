#include "core/uuid.h"

#include <cstring>
#include <stdexcept>

#include "core/crypto.h"
#include "core/utility.h"

namespace uuid_util {

namespace {
void mask(uuid_t& id) {
  id.b8[7] &= 0x2F;
  id.b8[9] &= 0x9F;
}
} // namespace

uuid_t uuid_t::generate(std::minstd_rand& generator) {
  std::uniform_int_distribution<unsigned> dist(0, 0xFF);
  uuid_t id;
  for (auto& byte : id.b8) {
    byte = static_cast<std::uint8_t>(dist(generator));
  }
  mask(id);
  return id;
}

uuid_t uuid_t::generate() {
  auto bytes = crypto::rand(16);
  if (!bytes || bytes->size() != 16) {
    // An identifier must never fall back to something predictable; the system generator
    // failing is not a state the engine can go on from.
    throw std::runtime_error("the system's secure random generator failed");
  }
  uuid_t id;
  std::memcpy(id.b8.data(), bytes->data(), id.b8.size());
  mask(id);
  return id;
}

std::string uuid_t::string() const {
  const auto hex = util::hex(b8, true).to_string();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

} // namespace uuid_util
