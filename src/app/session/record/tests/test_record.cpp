// The play session's record: the card's JSON form, one current session at a time, and cards
// of a session that is no longer current never reaching the shell.

#include "session/record.h"
#include "shell/shell.h"

#include "child_process.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace {

using nlohmann::json;

// A request to play on `computer_id`, entered as one of the person's own computers.
session::StartRequest own_computer(std::string computer_id, std::string name) {
  session::StartRequest request{};
  request.computer_id = std::move(computer_id);
  request.name = std::move(name);
  request.entry = session::EntryKind::own;
  return request;
}

TEST(ConnectStatus, TheCardListsEveryKeyInByteOrderWithThePlayersWord) {
  auto status = session::ConnectStatus::make("c1", "Den", session::EntryKind::by_friend,
                                             "connecting", "Joining…");
  auto card = status.to_json();
  EXPECT_EQ(card.dump(),
            R"({"again":false,"computer_id":"c1","detail":null,"entry":"friend","inputs":null,)"
            R"("marks":null,"message":"Joining…","mode":null,"name":"Den","phase":"connecting",)"
            R"("picture":null,"player":null,"quality_error":false,"quality_pending":false,)"
            R"("reason":null,"reason_code":null,"retry":false,"retrying":false,"stats":null,)"
            R"("stats_on":false,"switched":null,"view":null,"view_choice":null,"view_only":false})");
  status.player = true;
  EXPECT_EQ(status.to_json()["player"], "classic");
  status.player = false;
  EXPECT_EQ(status.to_json()["player"], "kestrove");
  const std::pair<session::EntryKind, const char*> words[] = {
      {session::EntryKind::own, "own"},       {session::EntryKind::by_friend, "friend"},
      {session::EntryKind::id, "id"},         {session::EntryKind::invite, "invite"},
      {session::EntryKind::room, "room"},     {session::EntryKind::link, "link"}};
  for (const auto& [entry, word] : words) {
    EXPECT_EQ(session::entry_word(entry), word);
  }
}

// An app with the shell and the sessions record, managed as the desktop app manages them.
class Sessions : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fixture.ok());
    built.emplace(fixture.build(builder));
    built->manage(shell);
    built->manage(sessions);
  }
  json card() const { return shell->connect_card() ? *shell->connect_card() : json(nullptr); }

  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  webshell::Builder builder;
  std::optional<webshell::App> built;
  std::shared_ptr<shell::Shell> shell =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, dir.path() / "prefs.json");
  std::shared_ptr<session::Sessions> sessions = std::make_shared<session::Sessions>();
};

TEST_F(Sessions, OneSessionAtATimeAndOnlyTheCurrentOneReachesTheCard) {
  auto& app = *built;

  auto first = sessions->begin(own_computer("c1", "Den"), true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status.get().message, "Joining…");
  EXPECT_TRUE(first->status.get().again);
  EXPECT_EQ(sessions->begin(own_computer("c2", "Loft"), false), nullptr);

  session::update_card(app, *first, [](auto& status) { status.phase = "playing"; });
  EXPECT_EQ(card()["phase"], "playing");

  // A terminal card stays after the session is gone; the session's tasks see the signal.
  auto failed = first->status.get();
  failed.phase = "failed";
  session::finish(app, *first, failed);
  EXPECT_TRUE(first->is_cancelled());
  EXPECT_TRUE(first->wait_ended_until(std::chrono::steady_clock::now()));
  EXPECT_EQ(sessions->current(), nullptr);
  EXPECT_EQ(card()["phase"], "failed");

  auto second = sessions->begin(own_computer("c2", "Loft"), false);
  ASSERT_TRUE(second);
  EXPECT_GT(second->id, first->id);
  // The old session's late reports and finish change nothing now.
  session::update_card(app, *first, [](auto& status) { status.phase = "playing"; });
  session::finish(app, *first, std::nullopt);
  EXPECT_EQ(card()["phase"], "failed");
  EXPECT_EQ(sessions->current(), second);

  const auto switched = session::set_switched(*second, 3);
  EXPECT_EQ(switched.switched, "no picture in 8 s");
  session::set_view_choice(app, *second, "fill");
  EXPECT_EQ(card()["view_choice"], "fill");
  EXPECT_EQ(card()["switched"], "no picture in 8 s");
  session::finish(app, *second, std::nullopt);
  EXPECT_TRUE(card().is_null());
}

// A status line handled while the session is cancelled: whichever comes first, the card the
// end leaves is the last one the shell holds.
TEST_F(Sessions, ACardReportedAsTheSessionEndsNeverOutlivesTheEnd) {
  auto& app = *built;

  // Many rounds, as the reporter and the end meet at a different point of the report each time.
  for (int round = 0; round < 300; ++round) {
    auto playing = sessions->begin(own_computer("c1", "Den"), false);
    ASSERT_TRUE(playing);
    std::atomic<int> reports{0};
    std::thread reporter([&] {
      while (!playing->is_cancelled()) {
        session::update_card(app, *playing, [](auto& status) {
          status.phase = "playing";
          status.message = "Connected via LAN";
        });
        ++reports;
      }
    });
    while (reports.load() < 1 + round % 3) {
      std::this_thread::yield();
    }
    session::finish(app, *playing, std::nullopt);
    reporter.join();
    ASSERT_EQ(shell->connect_card(), nullptr) << "round " << round << ": " << shell->connect_card()->dump();
  }
}

} // namespace
