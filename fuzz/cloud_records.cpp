// The desktop app's readers of cloud replies on arbitrary text: the parse that refuses repeated
// members, the shared records, and the name and id rules the texts inside them pass through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "link_proto/cloud.h"
#include "link_proto/cloud_reading.h"
#include "link_proto/cloud_records.h"
#include "link_proto/device_key.h"

namespace {

void check(bool ok)
{
  if (!ok) {
    std::abort();
  }
}

// An unreadable value always says why.
template <typename T> void read_as(std::string_view text)
{
  const auto result = link_proto::cloud::decode<T>(text);
  check(result.ok() || !result.error().text.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string_view text{reinterpret_cast<const char*>(data), size};
  using namespace link_proto::cloud;

  const auto parsed = parse_json(text);
  check(parsed.ok() || !parsed.error().text.empty());
  if (parsed.ok()) {
    // What parses has no repeated member, so writing it out and parsing again keeps it.
    const auto again = parse_json(parsed.get().dump());
    check(again.ok() && again.get() == parsed.get());
  }
  read_as<AccountRef>(text);
  read_as<DeviceRef>(text);
  read_as<ComputerRef>(text);
  read_as<RecentComputer>(text);
  read_as<RoomRef>(text);
  read_as<CancelledInvite>(text);
  read_as<FriendPermissionsWire>(text);
  read_as<std::vector<RecentFriend>>(text);

  // A clean name is clean again, unchanged; an id is six digits.
  if (const auto name = clean_name(text)) {
    check(clean_name(*name) == name);
  }
  if (const auto id = parse_public_id(text)) {
    check(id->size() == 6 && parse_public_id(*id) == id);
  }
  if (const auto nonce = link_proto::auth::decode32(text)) {
    check(link_proto::auth::decode32(link_proto::auth::public_key_text(*nonce)) == nonce);
  }
  return 0;
}
