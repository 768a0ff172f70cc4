// The guest registry with times given by the test: limits, admission, rights and requests,
// expiry, the ended list and listeners that call back in.
#include <gtest/gtest.h>

#include "guest/guest_names.h"
#include "guest/guest_session.h"

namespace {

using namespace guest_session;
using std::chrono::microseconds;

constexpr std::int64_t second = 1'000'000;
const time_point_t t0{microseconds{1'700'000'000LL * second}};

time_point_t at(std::int64_t us) {
  return t0 + microseconds{us};
}

guest_t added(std::variant<guest_t, add_error_e> result) {
  EXPECT_TRUE(std::holds_alternative<guest_t>(result));
  return std::holds_alternative<guest_t>(result) ? std::get<guest_t>(result) : guest_t{};
}

// A guest of an invite (limit 8) that the host must let in, or that is in at once.
guest_t join(registry_t& r, bool approval, permissions_t rights = preset(role_e::controller),
             std::string invite = "inv-1", time_point_t now = t0) {
  return added(r.add("Ann", invite, "Friday", "10.0.0.5", rights, approval, 8, 32, now));
}

TEST(guest_registry, limits_of_the_host_and_of_an_invite) {
  registry_t r;
  for (int i = 0; i < 32; ++i) {
    join(r, false, {}, "inv-" + std::to_string(i));
  }
  auto full = r.add("Bo", "inv-new", "", "10.0.0.6", {}, false, 8, 32, t0);
  ASSERT_TRUE(std::holds_alternative<add_error_e>(full));
  EXPECT_EQ(std::get<add_error_e>(full), add_error_e::too_many_guests) << "even with room";

  registry_t one;
  join(one, false, {}, "single");
  auto second_of_invite = one.add("Bo", "single", "", "10.0.0.6", {}, false, 1, 32, t0);
  ASSERT_TRUE(std::holds_alternative<add_error_e>(second_of_invite));
  EXPECT_EQ(std::get<add_error_e>(second_of_invite), add_error_e::invite_full);
  // Ticket joins have no invite id; they count together.
  added(one.add("Cy", "", "", "10.0.0.7", {}, false, 1, 32, t0));
  auto second_ticket = one.add("Di", "", "", "10.0.0.8", {}, false, 1, 32, t0);
  EXPECT_EQ(std::get<add_error_e>(second_ticket), add_error_e::invite_full);
  EXPECT_EQ(one.list().size(), 2u);
}

TEST(guest_registry, a_new_guest) {
  registry_t r;
  ticket_binding_t binding{"abc", true, true, "sq", "friend", true, "dk", "Laptop"};
  auto g = added(r.add("Ann", "inv-1", "Friday", "10.0.0.5", {.gamepad = true, .keyboard = true},
                       false, 8, 32, at(5), "cloud-7", binding));
  EXPECT_TRUE(is_guest_id(g.id)) << g.id;
  EXPECT_EQ(g.state, state_e::admitted);
  EXPECT_EQ(g.admitted_at, g.since);
  EXPECT_EQ(g.since, at(5));
  EXPECT_EQ(g.last_seen, at(5));
  EXPECT_EQ(g.media_since, at(5));
  EXPECT_EQ(g.role, role_e::keyboard_mouse);
  EXPECT_EQ(g.transport, "pending");
  EXPECT_TRUE(g.rewind && g.clip);
  EXPECT_EQ(g.cloud_id, "cloud-7");
  EXPECT_EQ(g.client_cert_sha256, "abc");
  EXPECT_TRUE(g.owner && g.watch_only && g.clip_auto);
  EXPECT_EQ(g.squad + "/" + g.squad_with, "sq/friend");
  EXPECT_EQ(g.device_key + "/" + g.device_name, "dk/Laptop");
  EXPECT_EQ(role_name(g), "custom");
  EXPECT_NE(join(r, false).id, g.id);

  auto waiting = join(r, true, {}, "inv-1", at(7));
  EXPECT_EQ(waiting.state, state_e::pending);
  EXPECT_EQ(waiting.admitted_at, time_point_t{});
  EXPECT_EQ(r.pending_joins(), 1);
  EXPECT_TRUE(r.allow(waiting.id, preset(role_e::keyboard_mouse), at(9)));
  EXPECT_FALSE(r.allow(waiting.id, std::nullopt, at(10)));
  EXPECT_FALSE(r.allow("0123456789abcdef0123456789abcdef", std::nullopt, at(10)));
  const auto in = *r.get(waiting.id);
  EXPECT_EQ(in.state, state_e::admitted);
  EXPECT_EQ(in.admitted_at, at(9));
  EXPECT_EQ(in.media_since, at(9));
  EXPECT_EQ(in.role, role_e::keyboard_mouse);
  EXPECT_EQ(r.pending_joins(), 0);
}

TEST(guest_registry, bulk_admission_and_removal) {
  registry_t r;
  const auto a = join(r, true), b = join(r, false), c = join(r, true);
  const auto in = r.allow_all(at(3));
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].id, a.id);
  EXPECT_EQ(in[1].id, c.id);
  EXPECT_TRUE(r.allow_all(at(4)).empty());
  const auto d = join(r, true);
  const auto gone = r.remove_all(state_e::pending, end_reason_e::denied);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].id, d.id);
  EXPECT_EQ(r.end_reason(d.id), end_reason_e::denied);
  EXPECT_TRUE(r.remove(b.id, end_reason_e::kicked));
  EXPECT_FALSE(r.remove(b.id, end_reason_e::left));
  EXPECT_EQ(r.end_reason(b.id), end_reason_e::kicked);
  EXPECT_EQ(r.list().size(), 2u);
  EXPECT_EQ(r.list()[0].id, a.id) << "removal keeps the order";
  EXPECT_EQ(r.clear(end_reason_e::not_hosting), 2u);
  EXPECT_EQ(r.clear(end_reason_e::not_hosting), 0u);
  EXPECT_EQ(r.end_reason(a.id), end_reason_e::not_hosting);
  EXPECT_EQ(r.end_reason(c.id), end_reason_e::not_hosting);
  EXPECT_FALSE(r.end_reason("never-there"));
}

TEST(guest_registry, the_ended_list_keeps_the_last_256) {
  registry_t r;
  std::vector<std::string> ids;
  for (int i = 0; i < 257; ++i) {
    ids.push_back(join(r, false).id);
    EXPECT_TRUE(r.remove(ids.back(), i == 0 ? end_reason_e::left : end_reason_e::kicked));
  }
  EXPECT_FALSE(r.end_reason(ids[0])) << "the first removal was dropped";
  EXPECT_EQ(r.end_reason(ids[1]), end_reason_e::kicked);
  EXPECT_EQ(r.end_reason(ids[256]), end_reason_e::kicked);
}

TEST(guest_registry, role_requests) {
  registry_t r;
  const auto g = join(r, false, {});
  EXPECT_EQ(r.request_role("unknown", role_e::controller, t0), request_result_e::not_admitted);
  const auto waiting = join(r, true, {});
  EXPECT_EQ(r.request_role(waiting.id, role_e::controller, t0), request_result_e::not_admitted);

  EXPECT_EQ(r.request_role(g.id, role_e::controller, at(0)), request_result_e::pending);
  EXPECT_EQ(r.pending_requests(), 1);
  EXPECT_EQ(r.request_role(g.id, role_e::keyboard_mouse, at(9 * second)),
            request_result_e::rate_limited);
  EXPECT_EQ(r.get(g.id)->request_role, role_e::controller) << "a refused request changes nothing";
  EXPECT_EQ(r.request_role(g.id, role_e::keyboard_mouse, at(10 * second - 1)),
            request_result_e::rate_limited);
  EXPECT_EQ(r.request_role(g.id, role_e::keyboard_mouse, at(10 * second)),
            request_result_e::pending);
  auto now = *r.get(g.id);
  EXPECT_EQ(now.request_role, role_e::keyboard_mouse);
  EXPECT_EQ(now.request_since, at(10 * second));
  EXPECT_EQ(now.last_request_at, at(10 * second));

  EXPECT_TRUE(r.grant_request(g.id));
  EXPECT_FALSE(r.grant_request(g.id));
  EXPECT_FALSE(r.deny_request(g.id));
  now = *r.get(g.id);
  EXPECT_EQ(now.permissions, preset(role_e::keyboard_mouse));
  EXPECT_EQ(now.role, role_e::keyboard_mouse);
  EXPECT_EQ(now.request_answer, request_answer_e::granted);

  // Watch applies at once, and drops a pending request without answering it.
  const auto h = join(r, false, {});
  EXPECT_EQ(r.request_role(h.id, role_e::controller, t0), request_result_e::pending);
  EXPECT_EQ(r.request_role(h.id, role_e::watch, at(1)), request_result_e::applied);
  now = *r.get(h.id);
  EXPECT_FALSE(now.request_pending);
  EXPECT_EQ(now.request_answer, request_answer_e::none);
  EXPECT_TRUE(r.deny_request(h.id) == false);
}

TEST(guest_registry, covered_requests_apply_the_preset) {
  registry_t r;
  const auto g = join(r, false, {.gamepad = true, .keyboard = true, .point_draw = true});
  EXPECT_EQ(r.request_role(g.id, role_e::controller, t0), request_result_e::applied);
  const auto now = *r.get(g.id);
  EXPECT_EQ(now.permissions,
            (permissions_t{.gamepad = true, .keyboard_as_controller = true, .point_draw = true}));
  EXPECT_EQ(now.role, role_e::controller);
  EXPECT_FALSE(now.last_request_at) << "nothing went to the host";
  const auto km = join(r, false, preset(role_e::keyboard_mouse));
  EXPECT_EQ(r.request_role(km.id, role_e::keyboard_mouse, t0), request_result_e::applied);
}

TEST(guest_registry, rights_set_by_the_host_answer_requests) {
  struct case_t {
    const char* name;
    role_e asked;
    permissions_t set;
    request_answer_e answer;
  } const cases[] = {
      {"controller preset denies keyboard_mouse", role_e::keyboard_mouse,
       preset(role_e::controller), request_answer_e::denied},
      {"controller preset grants controller", role_e::controller, preset(role_e::controller),
       request_answer_e::granted},
      {"keyboard alone is keyboard_mouse level",
       role_e::keyboard_mouse,
       {.keyboard = true},
       request_answer_e::granted},
      {"watch denies controller", role_e::controller, {}, request_answer_e::denied},
  };
  for (const auto& c : cases) {
    registry_t r;
    const auto g = join(r, false, {});
    ASSERT_EQ(r.request_role(g.id, c.asked, t0), request_result_e::pending) << c.name;
    EXPECT_TRUE(r.set_permissions(g.id, c.set)) << c.name;
    const auto now = *r.get(g.id);
    EXPECT_EQ(now.request_answer, c.answer) << c.name;
    EXPECT_FALSE(now.request_pending) << c.name;
    EXPECT_EQ(now.permissions, c.set) << c.name;
    EXPECT_EQ(now.role, level_of(c.set)) << c.name;
  }
  registry_t r;
  const auto waiting = join(r, true);
  EXPECT_FALSE(r.set_permissions(waiting.id, {}));
  EXPECT_FALSE(r.set_role(waiting.id, role_e::watch));
  EXPECT_FALSE(r.set_permissions("unknown", {}));
}

TEST(guest_registry, pointing_requests_and_kept_drawing_rights) {
  registry_t r;
  const auto g = join(r, false, {.point_draw = true});
  EXPECT_TRUE(r.set_role(g.id, role_e::keyboard_mouse));
  EXPECT_TRUE(r.get(g.id)->permissions.point_draw) << "set_role keeps point_draw";
  EXPECT_EQ(r.request_role(g.id, role_e::watch, t0), request_result_e::applied);
  EXPECT_EQ(r.request_role(g.id, role_e::controller, at(1)), request_result_e::pending);
  EXPECT_TRUE(r.grant_request(g.id));
  EXPECT_TRUE(r.get(g.id)->permissions.point_draw) << "grant_request keeps point_draw";

  const auto h = join(r, false, {});
  EXPECT_FALSE(r.deny_point_draw(h.id));
  EXPECT_TRUE(r.ask_point_draw(h.id, at(2)));
  auto now = *r.get(h.id);
  EXPECT_TRUE(now.point_draw_pending);
  EXPECT_EQ(now.point_draw_asked_at, at(2));
  EXPECT_TRUE(r.set_permissions(h.id, {.gamepad = true}));
  EXPECT_TRUE(r.get(h.id)->point_draw_pending) << "rights without point_draw leave it waiting";
  EXPECT_TRUE(r.set_permissions(h.id, {.point_draw = true}));
  now = *r.get(h.id);
  EXPECT_FALSE(now.point_draw_pending);
  EXPECT_EQ(now.point_draw_answer, request_answer_e::granted);
  EXPECT_TRUE(r.set_permissions(h.id, {}));
  EXPECT_EQ(r.get(h.id)->point_draw_answer, request_answer_e::none);
  EXPECT_TRUE(r.ask_point_draw(h.id, at(3)));
  EXPECT_TRUE(r.deny_point_draw(h.id));
  EXPECT_EQ(r.get(h.id)->point_draw_answer, request_answer_e::denied);
  EXPECT_FALSE(r.ask_point_draw(join(r, true).id, at(4)));
}

TEST(guest_registry, players_and_self_off) {
  registry_t r;
  const auto g = join(r, false);
  const auto waiting = join(r, true);
  EXPECT_FALSE(r.by_player("key-1"));
  EXPECT_FALSE(r.set_player(waiting.id, "Deck", "key-1"));
  r.set_transport(g.id, "webrtc", 40, "direct");
  EXPECT_TRUE(r.set_player(g.id, "Deck", "key-1"));
  auto now = *r.get(g.id);
  EXPECT_EQ(now.transport, "player");
  EXPECT_FALSE(now.rtt_ms);
  EXPECT_FALSE(now.connection);
  EXPECT_EQ(r.by_player("key-1")->id, g.id);
  EXPECT_FALSE(r.by_player(""));

  EXPECT_TRUE(r.set_self_off(g.id, true, std::nullopt));
  EXPECT_EQ(r.get(g.id)->self_off, (self_off_t{.gamepad = true}));
  EXPECT_TRUE(r.set_self_off(g.id, std::nullopt, true));
  EXPECT_TRUE(r.set_self_off(g.id, false, std::nullopt));
  now = *r.get(g.id);
  EXPECT_EQ(now.self_off, (self_off_t{.keyboard_mouse = true}));
  EXPECT_EQ(effective(now), (permissions_t{.gamepad = true, .keyboard_as_controller = true}));
  EXPECT_FALSE(r.set_self_off(waiting.id, true, true));

  EXPECT_TRUE(r.set_rewind_rights(g.id, false, std::nullopt));
  now = *r.get(g.id);
  EXPECT_FALSE(now.rewind);
  EXPECT_TRUE(now.clip);
  EXPECT_TRUE(r.refuse_player(waiting.id));
  EXPECT_TRUE(r.get(waiting.id)->player_refused);
  EXPECT_FALSE(r.refuse_player("unknown"));
}

TEST(guest_registry, media_facts) {
  registry_t r;
  const auto g = join(r, false);
  r.set_transport(g.id, "webtransport", 12, std::nullopt);
  r.set_bitrate(g.id, 4500);
  stream_info_t stream;
  stream.width = 1280;
  r.set_stream(g.id, stream);
  r.record_activity(g.id, activity_e::keyboard, at(1));
  auto now = *r.get(g.id);
  EXPECT_EQ(now.transport, "webtransport");
  EXPECT_EQ(now.rtt_ms, 12);
  EXPECT_EQ(now.bitrate_kbps, 4500);
  EXPECT_EQ(now.stream->width, 1280);
  EXPECT_EQ(now.activity, activity_e::keyboard);
  EXPECT_EQ(now.pointer_at, time_point_t{}) << "only the mouse moves the pointer time";
  r.record_activity(g.id, activity_e::mouse, at(2));
  EXPECT_EQ(r.get(g.id)->pointer_at, at(2));
  r.media_ended(g.id, at(3));
  now = *r.get(g.id);
  EXPECT_EQ(now.transport, "pending");
  EXPECT_FALSE(now.rtt_ms || now.bitrate_kbps || now.stream || now.connection);
  EXPECT_EQ(now.media_since, at(3));
  EXPECT_EQ(r.touch(g.id, at(4))->last_seen, at(4));
  EXPECT_FALSE(r.touch("unknown", at(4)));
}

// One guest, one expire call: which reason, if any, removes it.
TEST(guest_registry, expiry_rules) {
  struct case_t {
    const char* name;
    bool approval;
    permissions_t rights;
    std::string transport;         // empty: left as added
    std::int64_t touched_at = 0;   // last touch
    std::int64_t activity_at = -1; // -1: no activity
    std::int64_t now;
    int idle_minutes = 0;
    std::optional<end_reason_e> reason;
  };
  const auto km = preset(role_e::keyboard_mouse);
  const std::vector<case_t> cases{
      {"pending, touched, just under 120 s", true, km, "", 115 * second, -1, 120 * second - 1, 0,
       std::nullopt},
      {"pending, touched, 120 s", true, km, "", 115 * second, -1, 120 * second, 0,
       end_reason_e::expired},
      {"pending, untouched 15 s, before 120 s", true, km, "", 0, -1, 15 * second, 0,
       end_reason_e::expired},
      {"pending, untouched just under 15 s", true, km, "", 0, -1, 15 * second - 1, 0, std::nullopt},
      {"admitted webrtc, untouched for long", false, km, "webrtc", 0, -1, 100 * second, 0,
       std::nullopt},
      {"admitted player, untouched 15 s", false, km, "player", 0, -1, 15 * second, 0,
       end_reason_e::expired},
      {"admitted, no media, touched, just under 30 s", false, km, "", 20 * second, -1,
       30 * second - 1, 0, std::nullopt},
      {"admitted, no media, touched, 30 s", false, km, "", 20 * second, -1, 30 * second, 0,
       end_reason_e::disconnected},
      {"idle off", false, km, "webrtc", 0, -1, 3600 * second, 0, std::nullopt},
      {"idle after the minutes", false, km, "webrtc", 0, -1, 300 * second, 5, end_reason_e::idle},
      {"idle not yet", false, km, "webrtc", 0, -1, 300 * second - 1, 5, std::nullopt},
      {"activity restarts idle", false, km, "webrtc", 0, 100 * second, 300 * second, 5,
       std::nullopt},
      {"activity then idle", false, km, "webrtc", 0, 100 * second, 400 * second, 5,
       end_reason_e::idle},
      {"drawing only never idles",
       false,
       {.point_draw = true},
       "webrtc",
       0,
       -1,
       3600 * second,
       1,
       std::nullopt},
      {"watchers never idle", false, {}, "webrtc", 0, -1, 3600 * second, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    registry_t r;
    const auto g = join(r, c.approval, c.rights);
    if (!c.transport.empty()) {
      r.set_transport(g.id, c.transport, std::nullopt, std::nullopt);
    }
    r.touch(g.id, at(c.touched_at));
    if (c.activity_at >= 0) {
      r.record_activity(g.id, activity_e::keyboard, at(c.activity_at));
    }
    EXPECT_EQ(r.expire(at(c.now), c.idle_minutes), c.reason.has_value()) << c.name;
    EXPECT_EQ(r.end_reason(g.id), c.reason) << c.name;
    EXPECT_EQ(r.get(g.id).has_value(), !c.reason) << c.name;
  }
}

TEST(guest_registry, media_that_ended_and_never_resumed) {
  registry_t r;
  const auto g = join(r, false);
  r.set_transport(g.id, "webrtc", 20, std::nullopt);
  r.media_ended(g.id, at(10 * second));
  r.touch(g.id, at(35 * second));
  EXPECT_FALSE(r.expire(at(40 * second - 1), 0));
  r.touch(g.id, at(40 * second));
  EXPECT_TRUE(r.expire(at(40 * second), 0));
  EXPECT_EQ(r.end_reason(g.id), end_reason_e::disconnected);
}

TEST(guest_registry, unanswered_requests_age_after_60_s) {
  registry_t r;
  const auto g = join(r, false, {});
  r.set_transport(g.id, "webrtc", std::nullopt, std::nullopt);
  ASSERT_EQ(r.request_role(g.id, role_e::controller, at(0)), request_result_e::pending);
  ASSERT_TRUE(r.ask_point_draw(g.id, at(30 * second)));
  EXPECT_FALSE(r.expire(at(60 * second - 1), 0));
  EXPECT_TRUE(r.get(g.id)->request_pending);
  EXPECT_TRUE(r.expire(at(60 * second), 0));
  auto now = *r.get(g.id);
  EXPECT_FALSE(now.request_pending);
  EXPECT_EQ(now.request_answer, request_answer_e::expired);
  EXPECT_TRUE(now.point_draw_pending);
  EXPECT_TRUE(r.expire(at(90 * second), 0));
  now = *r.get(g.id);
  EXPECT_FALSE(now.point_draw_pending);
  EXPECT_EQ(now.point_draw_answer, request_answer_e::expired);
  EXPECT_FALSE(r.expire(at(100 * second), 0)) << "nothing left to change";
}

TEST(guest_registry, listeners_see_pending_guests_and_may_call_back) {
  registry_t r;
  struct seen_t {
    int joins, requests;
    std::string name;
    bool flag;
    std::size_t listed;
  };
  std::vector<seen_t> seen;
  int changes = 0;
  r.set_pending_listener([&](int joins, int requests, const std::string& name, bool flag) {
    // Calling back in from the notification must not deadlock.
    seen.push_back({joins, requests, name, flag, r.list().size()});
  });
  r.set_change_listener([&] {
    ++changes;
    r.pending_joins();
  });
  ticket_binding_t watcher;
  watcher.watch_only = true;
  added(r.add("Wat", "", "", "10.0.0.1", {}, true, 1, 32, t0, "c", watcher));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].joins, 1);
  EXPECT_EQ(seen[0].name, "Wat");
  EXPECT_TRUE(seen[0].flag);
  EXPECT_EQ(seen[0].listed, 1u);

  const auto asker = added(r.add("Ask", "inv", "", "10.0.0.2", {}, false, 1, 32, t0));
  ASSERT_EQ(r.request_role(asker.id, role_e::controller, t0), request_result_e::pending);
  EXPECT_EQ(seen.back().joins, 1);
  EXPECT_EQ(seen.back().requests, 1);
  EXPECT_EQ(seen.back().name, "Ask") << "the last waiting guest wins";
  EXPECT_FALSE(seen.back().flag);
  EXPECT_EQ(changes, 3);

  // Quiet operations do not notify.
  r.touch(asker.id, at(1));
  r.set_bitrate(asker.id, 100);
  EXPECT_EQ(changes, 3);
  r.set_pending_listener({});
  r.clear(end_reason_e::ended);
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(seen.size(), 3u);
}

} // namespace
