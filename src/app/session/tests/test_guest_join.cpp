// Joining a host's viewer server as a guest: the join's answers, the approval wait (on a
// clock the test moves), the leave request, and what the card takes from the host's answer.

#include "session/guest_join.h"
#include "session/host_reply.h"

#include "viewer_peer.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using session::EntryKind;
using session::JoinEnd;
using json = nlohmann::json;

// Every pause moves the clock on at once.
struct fake_clock_t {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
  session::JoinClock clock() {
    return {[this] { return now; },
            [this](const session::Session& s, std::chrono::steady_clock::duration d) {
              now += d;
              return s.is_cancelled();
            }};
  }
};

class GuestJoinTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_viewer.ok()); }

  session::JoinResult join(const std::shared_ptr<session::Session>& s) {
    auto clock = m_clock.clock();
    return session::join_host(*s, "Fen", clock, [&](const std::string& host) { m_asked.push_back(host); });
  }

  sessiontest::viewer_peer_t m_viewer;
  fake_clock_t m_clock;
  std::vector<std::string> m_asked;
};

TEST_F(GuestJoinTest, AnswersOfTheJoinAndTheWait) {
  struct case_t {
    std::string credential;
    EntryKind entry;
    JoinEnd end;
    std::string message;
    std::string guest; // the guest whose leave is expected, "" for none
  };
  const std::vector<case_t> cases{
      {"bad-gateway", EntryKind::invite, JoinEnd::failed, "The host refused the connection (HTTP 502).", ""},
      {"error", EntryKind::invite, JoinEnd::failed, "This link was already used.", ""},
      {"error-number", EntryKind::invite, JoinEnd::failed, "The host refused the connection (HTTP 401).", ""},
      {"message", EntryKind::invite, JoinEnd::failed, "The host isn't hosting right now.", ""},
      {"unknown", EntryKind::link, JoinEnd::failed, "The host refused the connection (HTTP 401).", ""},
      {"no-id", EntryKind::invite, JoinEnd::failed, "The host sent no guest id.", ""},
      {"no-token", EntryKind::invite, JoinEnd::failed, "The host sent no session.", ""},
      {"huge", EntryKind::invite, JoinEnd::failed, "The host sent no guest id.", ""},
      {"deny", EntryKind::invite, JoinEnd::refused, "Alder didn't let you in.", "g-deny"},
      {"nameless", EntryKind::link, JoinEnd::refused, "The host didn't let you in.", "g-nameless"},
      {"drop", EntryKind::invite, JoinEnd::failed, "The host's computer stopped answering.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credential);
    const auto result = join(m_viewer.session(c.credential, c.entry));
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.message, c.message);
    if (!c.guest.empty()) {
      EXPECT_EQ(m_viewer.hits("DELETE /guest/" + c.guest), 1);
    }
  }
  EXPECT_EQ(m_viewer.hits("DELETE /guest/g-drop"), 0);
}

TEST_F(GuestJoinTest, AHostThatAdmitsAtOnceIsNeverPolled) {
  const auto s = m_viewer.session("admit");
  const auto result = join(s);
  ASSERT_EQ(result.end, JoinEnd::admitted);
  EXPECT_EQ(result.host_name, "Alder");
  EXPECT_TRUE(m_asked.empty());
  const auto last = m_viewer.last();
  EXPECT_EQ(last["authorization"], "Bearer admit");
  EXPECT_EQ(json::parse(last["body"].get<std::string>()), (json{{"name", "Fen"}}));
  EXPECT_EQ(m_viewer.hits("GET /guest/g-now"), 0);
  const auto slot = s->guest.get();
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->guest_id, "g-now");
  EXPECT_EQ(slot->session_token, "st-now");
  EXPECT_EQ(slot->viewer_base, m_viewer.base());
}

TEST_F(GuestJoinTest, ALinkWithoutSessionTokenGoesOnWithItsCode) {
  const auto s = m_viewer.session("no-token", EntryKind::link);
  ASSERT_EQ(join(s).end, JoinEnd::admitted);
  EXPECT_EQ(s->guest.get()->session_token, "no-token");
}

TEST_F(GuestJoinTest, PendingIsPolledEachSecondAndGivenUpAfter45Seconds) {
  const auto start = m_clock.now;
  const auto result = join(m_viewer.session("wait"));
  EXPECT_EQ(result.end, JoinEnd::timed_out);
  EXPECT_EQ(result.message, "Alder didn't answer.");
  EXPECT_EQ(m_asked, std::vector<std::string>{"Alder"});
  EXPECT_EQ(m_clock.now - start, 45s);
  EXPECT_EQ(m_viewer.hits("GET /guest/g-wait"), 45);
  EXPECT_EQ(m_viewer.hits("DELETE /guest/g-wait"), 1);
  // The reads carry the guest's own token, not the invite code.
  EXPECT_EQ(m_viewer.last()["authorization"], "Bearer st-wait");
}

TEST_F(GuestJoinTest, AnOwnerWhoApprovesLaterAdmits) {
  const auto result = join(m_viewer.session("approve"));
  EXPECT_EQ(result.end, JoinEnd::admitted);
  EXPECT_EQ(result.host_name, "The host");
  EXPECT_EQ(m_asked, std::vector<std::string>{"The host"});
  EXPECT_EQ(m_viewer.hits("GET /guest/g-approve"), 3);
  EXPECT_EQ(m_viewer.hits("DELETE /guest/g-approve"), 0);
}

TEST_F(GuestJoinTest, EndingTheSessionWhileWaitingLeavesOnce) {
  const auto s = m_viewer.session("wait");
  const auto real = session::JoinClock::real();
  const auto result = session::join_host(*s, "Fen", real, [&](const std::string&) { s->raise_ended(); });
  EXPECT_EQ(result.end, JoinEnd::cancelled);
  EXPECT_EQ(m_viewer.hits("GET /guest/g-wait"), 0);
  EXPECT_EQ(m_viewer.hits("DELETE /guest/g-wait"), 1);
}

TEST_F(GuestJoinTest, FactsAndCardFromTheHostsAnswer) {
  const auto result = join(m_viewer.session("admit"));
  ASSERT_EQ(result.end, JoinEnd::admitted);
  const auto limits = session::picture_limits(result.answer);
  EXPECT_EQ(limits.max_height, 1080U);
  EXPECT_EQ(limits.max_fps, 60U);
  EXPECT_EQ(limits.native_width, 0U);  // negative
  EXPECT_EQ(limits.native_height, 0U); // past 32 bits
  EXPECT_TRUE(session::offers_mic(result.answer));
  EXPECT_TRUE(session::view_only(result.answer));
  const auto caps = session::encoder_caps(result.answer);
  EXPECT_EQ(caps.codecs, (std::array<bool, 3>{true, true, false}));
  EXPECT_EQ(caps.yuv444, (std::array<bool, 3>{false, true, false}));
  EXPECT_FALSE(caps.bit10.has_value());
  EXPECT_EQ(caps.hdr, true);

  // Without encoder codecs the picture's list gives the codecs, and the rest stays unknown.
  const auto picture_only = session::encoder_caps(
      json{{"picture", {{"codecs", {"AV1"}}}}, {"encoder", {{"yuv444", {{"av1", true}}}, {"hdr", true}}}});
  EXPECT_EQ(picture_only.codecs, (std::array<bool, 3>{false, false, true}));
  EXPECT_FALSE(picture_only.yuv444 || picture_only.hdr);
  EXPECT_FALSE(session::encoder_caps(json::object()).codecs);

  struct view_case_t {
    json answer;
    bool view_only;
  };
  for (const auto& c : std::vector<view_case_t>{
           {json::object(), false},
           {{{"permissions", json::object()}}, true},
           {{{"permissions", {{"keyboard_as_controller", true}}}}, false},
           {{{"permissions", {{"mouse", 1}}}}, true},
       }) {
    EXPECT_EQ(session::view_only(c.answer), c.view_only) << c.answer.dump();
  }
  EXPECT_FALSE(session::offers_mic(json{{"mic", nullptr}}));

  // A link's card takes the host's announced name; "The host" and other entries keep theirs.
  auto link = session::ConnectStatus::make("link", "127.0.0.1", EntryKind::link, "connecting", "Joining…");
  session::apply_asking(link, "The host");
  EXPECT_EQ(link.name, "127.0.0.1");
  EXPECT_EQ(link.phase, "asking");
  EXPECT_EQ(link.message, "Waiting for The host to accept…");
  session::apply_admitted(link, "Alder", result.answer);
  EXPECT_EQ(link.name, "Alder");
  EXPECT_TRUE(link.view_only);
  auto invite = session::ConnectStatus::make("pc-1", "Desk", EntryKind::invite, "connecting", "Joining…");
  session::apply_asking(invite, "Alder");
  EXPECT_EQ(invite.name, "Desk");
}

} // namespace
