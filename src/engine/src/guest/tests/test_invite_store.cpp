// The invite store's operations: limits, the personal link and its rotation, changes, token
// checks with viewer counting, the per-address limit on guesses, and label cleaning.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "guest/invite_store.h"

namespace {

using namespace std::chrono_literals;
using guest_session::permissions_t;
using webrtc_invites::admit_status_e;
using webrtc_invites::invite_store_t;
using webrtc_invites::time_point_t;

const time_point_t store_t0{std::chrono::seconds{1'800'000'000}};
const permissions_t pad_rights{.gamepad = true, .keyboard_as_controller = true};

class InviteStore : public testing::Test {
protected:
  webrtc_invites::created_invite_t make(int minutes = 60, int viewers = 4,
                                        std::string_view label = "Friends") {
    auto created = store_.create(label, minutes, viewers, store_t0, pad_rights, false);
    EXPECT_TRUE(created);
    return created ? *created : webrtc_invites::created_invite_t{};
  }
  admit_status_e verify(std::string_view token, std::string_view address = "192.0.2.7",
                        time_point_t now = store_t0 + 1s) {
    webrtc_invites::invite_info_t info;
    return store_.verify(token, address, now, info);
  }

  invite_store_t store_;
};

TEST_F(InviteStore, CreateKeepsTheLimits) {
  struct case_t {
    int minutes;
    int viewers;
    bool made;
  };
  const case_t cases[] = {
      {0, 4, false},   {10081, 4, false}, {-1, 4, false},    {60, 0, false},
      {60, 17, false}, {1, 1, true},      {10080, 16, true},
  };
  for (const auto& c : cases) {
    auto created = store_.create("x", c.minutes, c.viewers, store_t0, pad_rights, true);
    ASSERT_EQ(created.has_value(), c.made) << c.minutes << " min, " << c.viewers << " viewers";
    if (created) {
      EXPECT_EQ(created->token.size(), 43u);
      EXPECT_EQ(created->info.id.size(), 16u);
      EXPECT_EQ(created->info.id.find_first_not_of("0123456789abcdef"), std::string::npos);
      EXPECT_EQ(created->info.expires, store_t0 + std::chrono::minutes{c.minutes});
      EXPECT_EQ(created->info.created, store_t0);
      EXPECT_EQ(created->info.max_viewers, c.viewers);
      EXPECT_EQ(created->info.permissions, pad_rights);
      EXPECT_TRUE(created->info.require_approval);
      EXPECT_EQ(created->info.active, 0);
      EXPECT_FALSE(created->info.personal || created->info.session_only ||
                   created->info.downgraded);
    }
  }
  EXPECT_EQ(store_.list(store_t0).size(), 2u);
}

TEST_F(InviteStore, ExpiredInvitesArePurgedAndTheirTokensRefused) {
  auto one_minute = make(1);
  auto hour = make(60);
  EXPECT_TRUE(store_.is_active(one_minute.info.id, store_t0 + 60s - 1us));
  EXPECT_FALSE(store_.is_active(one_minute.info.id, store_t0 + 60s));
  EXPECT_EQ(verify(one_minute.token, "192.0.2.7", store_t0 + 60s), admit_status_e::bad_token);
  EXPECT_EQ(verify(hour.token, "192.0.2.7", store_t0 + 60s), admit_status_e::admitted);
  const auto left = store_.list(store_t0 + 60s);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, hour.info.id);
}

TEST_F(InviteStore, PersonalLinkIsMadeOnceAndRotates) {
  auto first = store_.personal(store_t0);
  ASSERT_TRUE(first);
  auto again = store_.personal(store_t0 + 1s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->token, first->token);
  EXPECT_EQ(again->info, first->info);
  EXPECT_EQ(first->info.label, "Personal link");
  EXPECT_EQ(first->info.max_viewers, 16);
  EXPECT_EQ(first->info.permissions, permissions_t{});
  EXPECT_TRUE(first->info.require_approval && first->info.personal);
  EXPECT_EQ(first->info.expires, store_t0 + 3'155'695'200s);

  const auto other = make();
  ASSERT_TRUE(std::holds_alternative<webrtc_invites::invite_info_t>(
      store_.update(first->info.id, pad_rights, std::nullopt, store_t0)));
  auto rotated = store_.rotate_personal(store_t0 + 2s);
  ASSERT_TRUE(rotated);
  const auto& [fresh, old_id] = *rotated;
  EXPECT_EQ(old_id, first->info.id);
  EXPECT_NE(fresh.info.id, first->info.id);
  EXPECT_NE(fresh.token, first->token);
  EXPECT_EQ(fresh.info.permissions, pad_rights);
  EXPECT_TRUE(fresh.info.require_approval && fresh.info.personal);
  EXPECT_FALSE(fresh.info.downgraded);
  EXPECT_EQ(verify(first->token), admit_status_e::bad_token);
  EXPECT_EQ(verify(fresh.token), admit_status_e::admitted);
  // The new link stands at the end of the list.
  const auto listed = store_.list(store_t0 + 2s);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, other.info.id);
  EXPECT_EQ(listed[1].id, fresh.info.id);
  EXPECT_EQ(store_.personal(store_t0 + 3s)->token, fresh.token);
}

TEST_F(InviteStore, RotatingWithoutAPersonalLinkMakesOne) {
  auto rotated = store_.rotate_personal(store_t0);
  ASSERT_TRUE(rotated);
  EXPECT_TRUE(rotated->second.empty());
  EXPECT_TRUE(rotated->first.info.personal);
  EXPECT_EQ(store_.personal(store_t0)->token, rotated->first.token);
}

TEST_F(InviteStore, UpdateRules) {
  const auto personal = *store_.personal(store_t0);
  const auto plain = make();
  const auto session = *store_.create_session("guest", pad_rights, false, store_t0);
  using error_e = invite_store_t::update_error_e;
  struct case_t {
    const char* name;
    std::string id;
    std::optional<permissions_t> permissions;
    std::optional<bool> approval;
    std::optional<error_e> error;
  };
  const case_t cases[] = {
      {"personal, approval off", personal.info.id, std::nullopt, false,
       error_e::personal_needs_approval},
      {"personal, rights and approval off", personal.info.id, pad_rights, false,
       error_e::personal_needs_approval},
      {"personal, approval on", personal.info.id, std::nullopt, true, std::nullopt},
      {"personal, new rights", personal.info.id, pad_rights, std::nullopt, std::nullopt},
      {"session invite", session.info.id, pad_rights, std::nullopt, error_e::not_found},
      {"unknown id", "0123456789abcdef", pad_rights, std::nullopt, error_e::not_found},
      {"plain, approval on", plain.info.id, std::nullopt, true, std::nullopt},
      {"plain, nothing given", plain.info.id, std::nullopt, std::nullopt, std::nullopt},
      {"plain, approval off", plain.info.id, permissions_t{}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto before = store_.list(store_t0);
    auto result = store_.update(c.id, c.permissions, c.approval, store_t0);
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<error_e>(result)) << c.name;
      EXPECT_EQ(std::get<error_e>(result), *c.error) << c.name;
      EXPECT_EQ(store_.list(store_t0), before) << c.name << ": nothing changes";
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<webrtc_invites::invite_info_t>(result)) << c.name;
    const auto& info = std::get<webrtc_invites::invite_info_t>(result);
    EXPECT_EQ(info.id, c.id) << c.name;
    if (c.permissions) {
      EXPECT_EQ(info.permissions, *c.permissions) << c.name;
    }
    if (c.approval) {
      EXPECT_EQ(info.require_approval, *c.approval) << c.name;
    }
  }
  EXPECT_FALSE(store_.require_approval("0123456789abcdef"));
  EXPECT_TRUE(store_.require_approval(plain.info.id));
  EXPECT_FALSE(store_.require_approval(plain.info.id));
  EXPECT_FALSE(store_.require_approval(personal.info.id));
}

TEST_F(InviteStore, AnyUpdateClearsDowngraded) {
  store_.load_json({{"version", 1},
                    {"invites",
                     {{{"id", "00000000000000aa"},
                       {"token_sha256", std::string(64, 'a')},
                       {"created", 1'700'000'000},
                       {"expires", 1'900'000'000},
                       {"max_viewers", 2},
                       {"role", "controller"}}}}},
                   store_t0);
  ASSERT_EQ(store_.list(store_t0).size(), 1u);
  EXPECT_TRUE(store_.list(store_t0)[0].downgraded);
  auto result = store_.update("00000000000000aa", std::nullopt, std::nullopt, store_t0);
  ASSERT_TRUE(std::holds_alternative<webrtc_invites::invite_info_t>(result));
  EXPECT_FALSE(std::get<webrtc_invites::invite_info_t>(result).downgraded);
  EXPECT_FALSE(store_.list(store_t0)[0].downgraded);
}

TEST_F(InviteStore, SessionInvitesAreCheckedButNeverListed) {
  const auto plain = make();
  auto session = store_.create_session("one guest", pad_rights, true, store_t0);
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->info.session_only);
  EXPECT_EQ(session->info.max_viewers, 1);
  EXPECT_EQ(session->info.expires, store_t0 + 43'200s);
  EXPECT_TRUE(session->info.require_approval);
  const auto listed = store_.list(store_t0);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, plain.info.id);
  webrtc_invites::invite_info_t info;
  EXPECT_EQ(store_.verify(session->token, "192.0.2.7", store_t0, info), admit_status_e::admitted);
  EXPECT_EQ(info.id, session->info.id);
  EXPECT_TRUE(store_.is_active(session->info.id, store_t0));
  EXPECT_TRUE(store_.revoke(session->info.id));
  EXPECT_FALSE(store_.revoke(session->info.id));
  EXPECT_EQ(verify(session->token), admit_status_e::bad_token);
}

TEST_F(InviteStore, AdmitCountsViewersOfTheInviteAndTheHost) {
  const auto single = make(60, 1);
  auto first = store_.admit(single.token, "192.0.2.7", 0, 4, store_t0);
  EXPECT_EQ(first, std::pair(admit_status_e::admitted, single.info.id));
  EXPECT_EQ(store_.list(store_t0)[0].active, 1);
  EXPECT_EQ(store_.admit(single.token, "192.0.2.7", 1, 4, store_t0),
            std::pair(admit_status_e::invite_full, std::string{}));
  store_.release(single.info.id);
  EXPECT_EQ(store_.list(store_t0)[0].active, 0);
  store_.release(single.info.id); // never below 0
  EXPECT_EQ(store_.list(store_t0)[0].active, 0);
  EXPECT_EQ(store_.admit(single.token, "192.0.2.7", 0, 4, store_t0).first,
            admit_status_e::admitted);

  const auto wide = make(60, 16);
  EXPECT_EQ(store_.admit(wide.token, "192.0.2.7", 4, 4, store_t0),
            std::pair(admit_status_e::host_full, std::string{}));
  EXPECT_EQ(store_.list(store_t0)[1].active, 0);
  // verify takes no slot.
  EXPECT_EQ(verify(single.token), admit_status_e::admitted);
  EXPECT_EQ(store_.list(store_t0)[0].active, 1);
}

TEST_F(InviteStore, TenWrongTokensBlockTheAddressEvenForTheRightOne) {
  const auto invite = make();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(verify("wrong", "2001:db8:1:2::5", store_t0 + std::chrono::seconds{i}),
              admit_status_e::bad_token);
  }
  EXPECT_EQ(verify(invite.token, "2001:db8:1:2::5", store_t0 + 10s), admit_status_e::rate_limited);
  EXPECT_EQ(store_.admit(invite.token, "2001:db8:1:2::5", 0, 4, store_t0 + 10s).first,
            admit_status_e::rate_limited);
  // Another address of the same /64 shares the limit; another network does not.
  EXPECT_EQ(verify(invite.token, "2001:db8:1:2:ffff::1", store_t0 + 10s),
            admit_status_e::rate_limited);
  EXPECT_EQ(verify(invite.token, "2001:db8:1:3::5", store_t0 + 10s), admit_status_e::admitted);
  EXPECT_EQ(verify(invite.token, "192.0.2.8", store_t0 + 10s), admit_status_e::admitted);
  // 600 s after the first failure only nine count.
  EXPECT_EQ(verify(invite.token, "2001:db8:1:2::5", store_t0 + 600s), admit_status_e::admitted);
}

// Bad guesses from many sources fill the limiter with blocked addresses; a guest from any
// other address, next to them or not, still gets in with the right token at once.
TEST_F(InviteStore, AFloodFromManySourcesLocksOutNoOtherGuest) {
  const auto invite = make(60, 8);
  const auto flooder = [](int k) {
    return "127." + std::to_string(k / 65536) + "." + std::to_string(k / 256 % 256) + "." +
           std::to_string(k % 256);
  };
  const int sources = static_cast<int>(webrtc_invites::rate_limiter_t::max_keys) + 500;
  for (int k = 0; k < sources; ++k) {
    for (int i = 0; i < 10; ++i) {
      verify("wrong", flooder(k), store_t0 + 1s);
    }
  }
  EXPECT_EQ(verify(invite.token, flooder(0), store_t0 + 2s), admit_status_e::rate_limited);
  for (const std::string guest : {"127.0.18.5", "192.0.2.50", "::ffff:10.1.2.3", "2001:db8:9::1"}) {
    EXPECT_EQ(verify(invite.token, guest, store_t0 + 2s), admit_status_e::admitted) << guest;
    EXPECT_EQ(store_.admit(invite.token, guest, 0, 4, store_t0 + 2s).first, admit_status_e::admitted)
        << guest;
  }
}

TEST_F(InviteStore, FailuresRecordedByCallersCountToo) {
  const auto invite = make();
  for (int i = 0; i < 10; ++i) {
    store_.record_failure("::ffff:192.0.2.9", store_t0);
  }
  EXPECT_EQ(verify(invite.token, "192.0.2.9", store_t0), admit_status_e::rate_limited);
}

TEST_F(InviteStore, CheckingATokenCountsNoFailureButHonoursABlock) {
  const auto invite = make();
  webrtc_invites::invite_info_t info;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(store_.check("wrong", "192.0.2.10", store_t0, info), admit_status_e::bad_token);
  }
  ASSERT_EQ(store_.check(invite.token, "192.0.2.10", store_t0, info), admit_status_e::admitted);
  EXPECT_EQ(info.id, invite.info.id);
  EXPECT_EQ(info.active, 0) << "a check takes no viewer slot";
  for (int i = 0; i < 10; ++i) {
    store_.record_failure("192.0.2.10", store_t0);
  }
  EXPECT_EQ(store_.check(invite.token, "192.0.2.10", store_t0, info),
            admit_status_e::rate_limited);
}

TEST_F(InviteStore, RevokeRemovesEveryInviteWithTheId) {
  const auto a = make();
  const auto b = make();
  EXPECT_TRUE(store_.revoke(a.info.id));
  EXPECT_FALSE(store_.is_active(a.info.id, store_t0));
  EXPECT_EQ(verify(a.token), admit_status_e::bad_token);
  EXPECT_EQ(verify(b.token), admit_status_e::admitted);
  EXPECT_FALSE(store_.revoke("unknown"));
}

TEST_F(InviteStore, OperationsFromSeveralThreadsStayConsistent) {
  const auto invite = make(60, 16);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        store_.create("x", 60, 1, store_t0, pad_rights, false);
        auto [status, id] =
            store_.admit(invite.token, "192.0.2." + std::to_string(t), 0, 100, store_t0);
        if (status == admit_status_e::admitted) {
          store_.release(id);
        }
        store_.list(store_t0);
      }
    });
  }
  threads.clear();
  EXPECT_EQ(store_.list(store_t0).size(), 201u);
  EXPECT_EQ(store_.list(store_t0)[0].active, 0);
}

TEST(InviteLabel, Cleaning) {
  struct case_t {
    const char* name;
    std::string label;
    std::string cleaned;
  };
  const std::string two_byte = "\xc3\xa9"; // one character in two bytes
  const case_t cases[] = {
      {"70 letters cut to 64", std::string(70, 'a'), std::string(64, 'a')},
      {"65th byte inside a character", std::string(63, 'a') + two_byte + "b", std::string(63, 'a')},
      {"character ending at 64 kept", std::string(62, 'a') + two_byte + "b",
       std::string(62, 'a') + two_byte},
      {"only spaces and controls", " \t \x01\x7f  \n", ""},
      {"controls dropped, ends trimmed", "  Game\tnight\x7f  ", "Gamenight"},
      {"inner spaces kept", "Game  night", "Game  night"},
      {"invalid UTF-8 replaced",
       "a\xff"
       "b\xc3",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
      {"valid UTF-8 kept", "Caf\xc3\xa9 \xe2\x9c\x93", "Caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webrtc_invites::sanitize_label(c.label), c.cleaned) << c.name;
  }
}

TEST_F(InviteStore, LabelsAreCleanedOnCreate) {
  auto created = store_.create("  Game\x01 night\xff ", 60, 1, store_t0, pad_rights, false);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->info.label, "Game night\xef\xbf\xbd");
  EXPECT_NO_THROW(store_.to_json().dump());
}

} // namespace
