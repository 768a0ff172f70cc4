// A picture's link: whether every client on it draws the cursor, as members come and go and
// as senders join, change mode, move and end.
#include "cursor_fixture.h"

namespace cursor_test {
namespace {

using cursor_channel::link_t;

TEST(cursor_link, client_draws_only_when_every_member_draws) {
  int a = 0;
  int b = 0;
  struct case_t {
    const char* name;
    std::vector<std::pair<const void*, bool>> set;
    std::vector<const void*> removed;
    bool client_draws;
  } cases[] = {
      {"no members", {}, {}, false},
      {"one draws", {{&a, true}}, {}, true},
      {"one of two draws", {{&a, true}, {&b, false}}, {}, false},
      {"both draw", {{&a, true}, {&b, true}}, {}, true},
      {"a flag changed", {{&a, true}, {&b, true}, {&b, false}}, {}, false},
      {"the one that does not draw left", {{&a, true}, {&b, false}}, {&b}, true},
      {"everyone left", {{&a, true}}, {&a}, false},
      {"an unknown key leaves", {{&a, true}}, {&b}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link_t link;
    for (const auto& [key, draws] : c.set) {
      link.set_member(key, draws);
    }
    for (const auto* key : c.removed) {
      link.remove_member(key);
    }
    EXPECT_EQ(link.client_draws(), c.client_draws);
  }
}

TEST(cursor_link, starts_not_composited_and_without_a_port) {
  link_t link;
  EXPECT_FALSE(link.composited());
  EXPECT_FALSE(link.port());
  auto port = plain_port();
  port.origin_x = -1280;
  link.set_port(port);
  link.set_composited(true);
  EXPECT_TRUE(link.composited());
  ASSERT_TRUE(link.port());
  EXPECT_EQ(link.port()->origin_x, -1280);
}

TEST(cursor_link, senders_are_members_while_they_live) {
  auto first = std::make_shared<link_t>();
  auto second = std::make_shared<link_t>();
  const auto none = [](std::uint16_t, bytes_t) {};
  {
    cursor_channel::sender_t a{first, none};
    EXPECT_FALSE(first->client_draws()) << "a new sender does not draw";
    a.set_mode(true);
    EXPECT_TRUE(first->client_draws());
    EXPECT_TRUE(a.client_draws());
    {
      cursor_channel::sender_t b{first, none};
      EXPECT_FALSE(first->client_draws());
      b.set_link(second);
      EXPECT_TRUE(first->client_draws()) << "b left the first link";
      EXPECT_FALSE(second->client_draws());
      b.set_mode(true);
      EXPECT_TRUE(second->client_draws());
      a.set_link(second);
      EXPECT_FALSE(first->client_draws()) << "no members";
      EXPECT_TRUE(second->client_draws()) << "a keeps its mode on the new link";
      a.set_link(nullptr);
      a.set_mode(false);
      EXPECT_TRUE(second->client_draws()) << "a without a link touches no link";
    }
    EXPECT_FALSE(second->client_draws()) << "b ended";
    cursor_channel::sender_t c{nullptr, none};
    c.set_mode(true);
    EXPECT_TRUE(c.client_draws());
  }
  EXPECT_FALSE(first->client_draws());
}

} // namespace
} // namespace cursor_test
