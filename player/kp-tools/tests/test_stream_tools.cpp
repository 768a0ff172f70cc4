// The stream tools' traffic with the host: input rights and the "inputs" line, the rewind
// state as the clip fact, clip requests, their answers and cancels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>

#include "kp_app/status.h"
#include "kp_tools/session_tools.h"

using namespace kestrove_player::session_tools;
using kp_coach::tools::ClipEvent;
using kp_coach::tools::ClipFact;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t get(const Bytes& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t{b[at + static_cast<std::size_t>(i)]} << (8 * i);
  return v;
}

struct Rewind {
  std::uint8_t flags = 0x04;
  std::uint8_t clip_seconds = 30;
  std::uint32_t epoch = 7;
  std::uint64_t earliest_us = 10'000'000, newest_us = 25'000'000, floor_us = 5'000'000;
  std::size_t size = 56;
  std::uint8_t version = 1;
};

Bytes rewind_state(const Rewind& r) {
  Bytes b(r.size, 0xEE); // the fields the player does not read are not zero either
  b[0] = r.version;
  b[1] = r.flags;
  b[3] = r.clip_seconds;
  put(b, 4, r.epoch, 4);
  put(b, 8, r.earliest_us, 8);
  put(b, 16, r.newest_us, 8);
  put(b, 24, r.floor_us, 8);
  return b;
}

std::array<std::uint8_t, 16> clip_id() {
  std::array<std::uint8_t, 16> id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
  return id;
}

Bytes clip_status(std::uint8_t status, std::uint16_t id, std::uint32_t duration_ms = 0, std::size_t size = 40) {
  Bytes b(size, 0);
  b[0] = 1;
  b[1] = status;
  put(b, 2, id, 2);
  put(b, 8, duration_ms, 4);
  const auto cid = clip_id();
  for (std::size_t i = 0; i < 16 && 16 + i < size; ++i) b[16 + i] = cid[i];
  return b;
}

// A stream's tools with every callback recorded.
struct Harness {
  std::vector<std::string> lines; // "name fields"
  std::vector<std::pair<std::uint16_t, Bytes>> sent;
  int posts = 0;
  std::uint64_t shown_us = 0;
  std::uint64_t host_now_us = 0;
  std::shared_ptr<StreamTools> tools = std::make_shared<StreamTools>(
      ClipsDir{"/nonexistent/clips", "Videos \u203A Kestrove"}, "Den", std::nullopt, nullptr, [this] { ++posts; },
      [this](std::string name, nlohmann::json fields) { lines.push_back(name + " " + fields.dump()); },
      [this] { return shown_us; }, [this] { return host_now_us; });

  StreamTools::SendMessage sender() {
    return [this](std::uint16_t type, std::span<const std::uint8_t> payload) {
      sent.emplace_back(type, Bytes(payload.begin(), payload.end()));
    };
  }
  void connect(std::uint32_t caps = 0x7d9) { tools->connected(caps, sender(), nullptr); }
  bool host_says(const Bytes& payload, std::uint16_t type = input_rights_message) {
    return tools->receive(type, payload);
  }
  std::vector<Bytes> sent_of(std::uint16_t type) const {
    std::vector<Bytes> out;
    for (const auto& [t, bytes] : sent)
      if (t == type) out.push_back(bytes);
    return out;
  }
  // The id of the request just sent.
  std::uint16_t request(std::uint32_t seconds = 30) {
    const auto before = sent.size();
    tools->request_clip(seconds);
    EXPECT_EQ(sent.size(), before + 1);
    return static_cast<std::uint16_t>(get(sent.back().second, 2, 2));
  }
  // Whether a request is pending: only then does a cancel go out.
  bool pending() {
    const auto before = sent_of(clip_request_message).size();
    tools->cancel_clip();
    return sent_of(clip_request_message).size() == before + 1;
  }
};

std::string inputs(std::uint8_t granted, std::uint8_t off, bool host) {
  return "inputs " + StreamTools::inputs_fields({granted, off}, host).dump();
}

// Whole seconds since t, as the clip fact counts them.
std::uint32_t seconds_since(std::chrono::steady_clock::time_point t) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t).count());
}

} // namespace

// The line the desktop app reads, as the session loop writes the tools' event.
TEST(StreamTools, InputsLineIsExact) {
  EXPECT_EQ(kestrove_player::status::event_line("inputs",
                                                StreamTools::inputs_fields({kind::gamepad, kind::keyboard_mouse}, true)),
            R"({"event":"inputs","granted":{"gamepad":true,"keyboard_mouse":false},"host":true,)"
            R"("off":{"gamepad":false,"keyboard_mouse":true}})"
            "\n");
}

TEST(StreamTools, ConnectingReportsOnceAndTheUsersChoiceGoesToTheHost) {
  Harness h;
  h.tools->input_self(kind::gamepad); // before the connection: kept, nothing sent or written
  EXPECT_TRUE(h.sent.empty());
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.posts, 1);
  h.connect(0x7d1);
  // The host learns the choice made before the connection.
  EXPECT_EQ(h.sent, (decltype(h.sent){{input_self_message, {1, 1, 0, 0}}}));
  EXPECT_EQ(h.lines, (std::vector<std::string>{inputs(kind::all, kind::gamepad, true)}));

  h.tools->input_self(kind::keyboard_mouse | 0xF0); // other bits are not the user's to set
  ASSERT_EQ(h.sent.size(), 2U);
  EXPECT_EQ(h.sent[1], (std::pair<std::uint16_t, Bytes>{input_self_message, {1, 2, 0, 0}}));
  EXPECT_EQ(h.tools->rights(), (Rights{kind::all, kind::keyboard_mouse}));
  h.tools->input_self(kind::keyboard_mouse); // same choice: told again, no new line
  EXPECT_EQ(h.sent.size(), 3U);
  EXPECT_EQ(h.lines, (std::vector<std::string>{inputs(kind::all, kind::gamepad, true),
                                               inputs(kind::all, kind::keyboard_mouse, true)}));
  EXPECT_EQ(h.posts, 3);
}

TEST(StreamTools, KeepsTheHostsGrantAndIgnoresWhatIsNotIt) {
  Harness h;
  h.connect(0x400);
  EXPECT_EQ(h.tools->rights(), (Rights{kind::all, 0})); // nothing received yet: all granted
  h.lines.clear();
  h.tools->input_self(kind::keyboard_mouse);
  h.lines.clear();
  EXPECT_TRUE(h.host_says({1, 0x01, 0x01, 0})); // the host's record of the choice wins over ours
  EXPECT_EQ(h.tools->rights(), (Rights{kind::gamepad, kind::gamepad}));
  EXPECT_TRUE(h.host_says({1, 0xFD, 0x05, 0})); // the same once masked: no second line
  EXPECT_TRUE(h.host_says({1, 0x03, 0x00}));    // short
  EXPECT_TRUE(h.host_says({0, 0x03, 0x00, 0})); // version 0
  EXPECT_EQ(h.lines, (std::vector<std::string>{inputs(kind::gamepad, kind::gamepad, true)}));
  EXPECT_EQ(h.posts, 3); // the choice, the first grant and its masked twin
  EXPECT_TRUE(h.host_says({2, 0x03, 0x00, 0, 9, 9})); // a later, longer version keeps its first bytes' meaning
  EXPECT_EQ(h.tools->rights(), (Rights{kind::all, 0}));
  EXPECT_EQ(h.lines.size(), 2U);
  EXPECT_EQ(h.sent_of(input_self_message).size(), 1U);

  // The tools own three message types; every other one is left to the caller.
  EXPECT_TRUE(h.host_says({}, rewind_state_message));
  EXPECT_TRUE(h.host_says({}, clip_status_message));
  for (const std::uint16_t other : {0x5605, 0x5641, 0x5612, 0x5652, 0x5660})
    EXPECT_FALSE(h.host_says({1, 0, 0, 0}, other)) << other;
}

TEST(StreamTools, HostWithoutInputRightsGrantsEverythingAndGetsNoMessage) {
  Harness h;
  h.connect(0x200);
  h.host_says({1, kind::gamepad, 0, 0});
  EXPECT_EQ(h.tools->rights(), (Rights{kind::all, 0}));
  h.tools->input_self(kind::all);
  EXPECT_TRUE(h.sent.empty());
  EXPECT_EQ(h.tools->rights().off, kind::all);
  EXPECT_EQ(h.lines, (std::vector<std::string>{inputs(kind::all, 0, false), inputs(kind::all, kind::all, false)}));
}

TEST(StreamTools, RewindStateGivesTheClipFact) {
  struct Case {
    const char* what;
    std::uint32_t caps;
    Rewind rewind;
    ClipFact::Kind kind;
    bool asks_host;
    std::uint32_t ready_s; // before any time passes
  };
  const auto with = [](auto change) {
    Rewind r;
    change(r);
    return r;
  };
  const Case cases[] = {
      {"15 s recorded", 0x7d9, Rewind{}, ClipFact::May, false, 15},
      {"approval", 0x7d9, with([](Rewind& r) { r.flags = 0x0C; }), ClipFact::May, true, 15},
      {"the host's clip length caps it", 0x7d9, with([](Rewind& r) { r.clip_seconds = 9; }), ClipFact::May, false,
       9},
      {"clip length 0 is 1 s", 0x7d9, with([](Rewind& r) { r.clip_seconds = 0; }), ClipFact::May, false, 1},
      {"a later join floor", 0x7d9, with([](Rewind& r) { r.floor_us = 20'000'000; }), ClipFact::May, false, 5},
      {"newest before the floor", 0x7d9, with([](Rewind& r) { r.floor_us = 30'000'000; }), ClipFact::May, false, 0},
      {"saturates past 2^32 s", 0x7d9,
       with([](Rewind& r) {
         r.earliest_us = r.floor_us = 0;
         r.newest_us = ((std::uint64_t{1} << 32) + 3) * 1'000'000;
         r.clip_seconds = 255;
       }),
       ClipFact::May, false, 255},
      {"52 bytes are enough", 0x7d9, with([](Rewind& r) { r.size = 52; }), ClipFact::May, false, 15},
      {"51 bytes are ignored", 0x7d9, with([](Rewind& r) { r.size = 51; }), ClipFact::Off, false, 0},
      {"version 0 is ignored", 0x7d9, with([](Rewind& r) { r.version = 0; }), ClipFact::Off, false, 0},
      {"no clips for this player", 0x7d9, with([](Rewind& r) { r.flags = 0x08; }), ClipFact::Off, false, 0},
      {"a host that does not record", 0x6d9, Rewind{}, ClipFact::Off, false, 0},
  };
  for (const auto& c : cases) {
    Harness h;
    h.connect(c.caps);
    EXPECT_EQ(h.tools->clip_fact().kind, ClipFact::Off) << c.what;
    const int posts = h.posts;
    const auto at = std::chrono::steady_clock::now();
    EXPECT_TRUE(h.host_says(rewind_state(c.rewind), rewind_state_message));
    const auto fact = h.tools->clip_fact();
    const auto elapsed = seconds_since(at);
    EXPECT_EQ(h.posts, posts + (c.rewind.size >= 52 && c.rewind.version != 0 ? 1 : 0)) << c.what;
    EXPECT_EQ(fact.kind, c.kind) << c.what;
    if (c.kind != ClipFact::May) continue;
    EXPECT_EQ(fact.asks_host, c.asks_host) << c.what;
    // The seconds since the state arrived count as recorded too, up to the clip length.
    const std::uint32_t most = std::max<std::uint32_t>(c.rewind.clip_seconds, 1);
    EXPECT_GE(fact.ready_s, c.ready_s) << c.what;
    EXPECT_LE(fact.ready_s, std::min(most, c.ready_s + elapsed)) << c.what;
  }
}

TEST(StreamTools, RequestAsksForTheSecondsUpToThePictureOnScreen) {
  struct Case {
    std::uint64_t shown_us, host_now_us;
    std::uint32_t seconds;
    std::uint64_t start, end;
  };
  const Case cases[] = {
      {20'000'000, 0, 30, 0, 20'000'000}, // less recorded than asked
      {100'000'000, 0, 30, 70'000'000, 100'000'000},
      {100'000'000, 150'000'000, 30, 70'000'000, 100'000'000}, // the picture, not the host's now
      // Before any picture: the seconds up to the host's clock now, not all the host holds.
      {0, 150'000'000, 30, 120'000'000, 150'000'000},
      {0, 150'000'000, 10, 140'000'000, 150'000'000},
      // Nor the host's time known: the host's newest, within its own longest clip.
      {0, 0, 30, 0, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    Harness h;
    h.connect();
    h.tools->request_clip(c.seconds); // no rewind state yet: nothing is asked
    EXPECT_TRUE(h.sent.empty());
    h.host_says(rewind_state(Rewind{}), rewind_state_message);
    h.shown_us = c.shown_us;
    h.host_now_us = c.host_now_us;
    h.tools->request_clip(c.seconds);
    ASSERT_EQ(h.sent.size(), 1U);
    const auto& [type, m] = h.sent[0];
    EXPECT_EQ(type, clip_request_message);
    ASSERT_EQ(m.size(), 44U);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(get(m, 2, 2), 1U);
    EXPECT_EQ(get(m, 4, 4), 7U); // the epoch of the rewind state
    EXPECT_EQ(get(m, 8, 8), c.start) << c.shown_us << " " << c.host_now_us;
    EXPECT_EQ(get(m, 16, 8), c.end) << c.shown_us << " " << c.host_now_us;
    EXPECT_EQ(Bytes(m.begin() + 24, m.end()), Bytes(20, 0));
  }
}

TEST(StreamTools, EveryClipStatusHasItsEventAndEndsTheRequestOrNot) {
  struct Case {
    std::uint8_t status;
    std::optional<ClipEvent::Kind> kind; // none: the answer changes nothing
    std::string text;
    bool still_pending;
  };
  const Case cases[] = {
      {0, ClipEvent::Asking, "", true},
      {1, ClipEvent::Preparing, "", true},
      {2, ClipEvent::Ready, "", false},
      {3, ClipEvent::Denied, "", false},
      {4, ClipEvent::Failed, "Den didn't answer in time \u00B7 Nothing was kept.", false},
      {5, std::nullopt, "", true},
      {6, ClipEvent::Failed, "The clip could not be made.", false},
      {7, ClipEvent::Off, "", false},
      {8, ClipEvent::Failed, "Den cleared Rewind \u00B7 Nothing was kept.", false},
      {9, ClipEvent::Failed, "The clip could not be made.", false},
      {255, ClipEvent::Failed, "The clip could not be made.", false},
  };
  for (const auto& c : cases) {
    Harness h;
    h.connect();
    h.host_says(rewind_state(Rewind{}), rewind_state_message);
    const auto id = h.request();
    const int posts = h.posts;
    EXPECT_TRUE(h.host_says(clip_status(c.status, id, 12'345, 32), clip_status_message));
    const auto events = h.tools->take_clip_events();
    EXPECT_TRUE(h.tools->take_clip_events().empty());
    if (!c.kind) {
      EXPECT_TRUE(events.empty()) << int(c.status);
      EXPECT_EQ(h.posts, posts) << int(c.status);
    } else {
      ASSERT_EQ(events.size(), 1U) << int(c.status);
      EXPECT_EQ(events[0].kind, *c.kind) << int(c.status);
      EXPECT_EQ(events[0].text, c.text) << int(c.status);
      EXPECT_EQ(events[0].length_ms, c.status == 2 ? 12'345U : 0U) << int(c.status);
      EXPECT_FALSE(events[0].thumb);
      EXPECT_EQ(h.posts, posts + 1) << int(c.status);
    }
    // A ready clip is there to save: without the clip calls that fails at once.
    h.tools->save_clip(0, 1000, false);
    const auto after_save = h.tools->take_clip_events();
    EXPECT_EQ(after_save.size(), c.status == 2 ? 1U : 0U) << int(c.status);
    EXPECT_EQ(h.pending(), c.still_pending) << int(c.status);
  }
}

TEST(StreamTools, AnswersToAnythingButThePendingRequestAreDropped) {
  Harness h;
  h.connect();
  h.host_says(rewind_state(Rewind{}), rewind_state_message);
  h.host_says(clip_status(0, 1), clip_status_message); // nothing asked yet
  const auto first = h.request();
  const auto second = h.request();
  EXPECT_NE(first, second);
  h.host_says(clip_status(2, first, 1000), clip_status_message); // the old one
  h.host_says(clip_status(2, second, 1000, 31), clip_status_message); // short
  Bytes unversioned = clip_status(2, second, 1000);
  unversioned[0] = 0;
  h.host_says(unversioned, clip_status_message);
  EXPECT_TRUE(h.tools->take_clip_events().empty());
  h.host_says(clip_status(2, second, 1000), clip_status_message);
  EXPECT_EQ(h.tools->take_clip_events().size(), 1U);
  h.host_says(clip_status(3, second), clip_status_message); // answered already
  EXPECT_TRUE(h.tools->take_clip_events().empty());

  // A new request forgets the ready clip, as does a discard.
  h.tools->save_clip(0, 0, true);
  EXPECT_EQ(h.tools->take_clip_events().size(), 1U);
  h.request();
  h.tools->save_clip(0, 0, true);
  EXPECT_TRUE(h.tools->take_clip_events().empty());
  h.host_says(clip_status(2, static_cast<std::uint16_t>(second + 1), 1000), clip_status_message);
  h.tools->take_clip_events();
  h.tools->discard_clip();
  h.tools->save_clip(0, 0, true);
  EXPECT_TRUE(h.tools->take_clip_events().empty());
}

TEST(StreamTools, RequestIdsRunFromOneAndSkipZero) {
  Harness h;
  h.connect();
  h.host_says(rewind_state(Rewind{}), rewind_state_message);
  for (std::uint32_t n = 0; n < 65537; ++n) h.tools->request_clip(5);
  const auto requests = h.sent_of(clip_request_message);
  ASSERT_EQ(requests.size(), 65537U);
  for (std::size_t i = 0; i < requests.size(); ++i)
    ASSERT_EQ(get(requests[i], 2, 2), i % 65535 + 1) << i;
}

TEST(StreamTools, CancelGoesOutOnlyWhilePendingAndLateAnswersChangeNothing) {
  Harness h;
  h.connect();
  h.tools->cancel_clip();
  EXPECT_TRUE(h.sent.empty());
  h.host_says(rewind_state(Rewind{}), rewind_state_message);
  const auto id = h.request();
  h.tools->cancel_clip();
  h.tools->cancel_clip();
  const auto requests = h.sent_of(clip_request_message);
  ASSERT_EQ(requests.size(), 2U);
  Bytes cancel(44, 0);
  cancel[0] = 1;
  cancel[1] = 2;
  put(cancel, 2, id, 2);
  put(cancel, 4, 7, 4);
  EXPECT_EQ(requests[1], cancel);
  h.host_says(clip_status(2, id, 1000), clip_status_message);
  EXPECT_TRUE(h.tools->take_clip_events().empty());

  // Before the connection requests are made but go nowhere.
  Harness early;
  early.host_says(rewind_state(Rewind{}), rewind_state_message);
  early.tools->request_clip(10);
  EXPECT_TRUE(early.sent.empty());
  early.host_says(clip_status(1, 1), clip_status_message);
  EXPECT_EQ(early.tools->take_clip_events().size(), 1U);
}

// Every callback may call back into the tools: none runs under their state lock.
TEST(StreamTools, CallbacksMayCallBackIn) {
  auto run = std::async(std::launch::async, [] {
    std::shared_ptr<StreamTools> tools;
    int reentered = 0;
    const auto reenter = [&] {
      (void)tools->rights();
      (void)tools->clip_fact();
      ++reentered;
    };
    tools = std::make_shared<StreamTools>(
        ClipsDir{"/nonexistent", ""}, "Den", EditorLink("/nonexistent/edits"), nullptr, reenter,
        [&](const std::string&, const nlohmann::json&) { reenter(); },
        [&] {
          reenter();
          return std::uint64_t{5'000'000};
        });
    tools->connected(0x7d9, [&](std::uint16_t, std::span<const std::uint8_t>) { (void)tools->rights(); }, nullptr);
    tools->receive(input_rights_message, Bytes{1, 1, 0, 0});
    tools->input_self(kind::gamepad);
    tools->receive(rewind_state_message, rewind_state(Rewind{}));
    tools->request_clip(30);
    tools->receive(clip_status_message, clip_status(2, 1, 10));
    tools->push(ClipEvent{});
    tools->save_clip(0, 10, false); // no clip calls: fails at once
    tools->set_fullscreen(true);
    tools->set_fullscreen(false);
    return reentered;
  });
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fputs("a callback ran under the tools' lock and never returned\n", stderr);
    std::abort(); // the stuck thread cannot be joined
  }
  EXPECT_GE(run.get(), 8);
}
