// Join windows under Xvfb with real web views: a joined host (Python's ssl) whose pages come
// through tfjoin over the pinned connection, labels, the known hosts and closing.

#include "core/app_state.h"
#include "core/files.h"
#include "core/known_hosts.h"
#include "core/protocols.h"
#include "https_peer.h"
#include "session/window_events.h"
#include "shell/join_window.h"
#include "shell/shell.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(JoinWindows, APinnedHostsPagesLabelsAndKnownIdentities) {
  test::temp_dir_t dir;
  const auto cert_a = apptest::make_certificate(dir.path(), "a");
  const auto cert_b = apptest::make_certificate(dir.path(), "b");
  apptest::https_peer_t host(dir.path(), "a");
  ASSERT_TRUE(host.ok());

  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  webshell::Builder builder;
  builder.register_asynchronous_uri_scheme_protocol("tfjoin", core::handle_join_request)
      .on_window_event(session::on_window_event);
  auto app = fixture.build(builder);
  core::KnownHosts known;
  known.path = dir.path() / "data" / "known_hosts.json";
  auto state = std::make_shared<core::AppState>(std::move(known));
  app.manage(state);
  app.manage(std::make_shared<shell::Shell>(shell::StoredPrefs{}, dir.path() / "prefs.json"));

  shell::JoinTarget target;
  target.viewer_url = host.origin() + "/echo?room=7#top";
  target.host = "127.0.0.1";
  target.port = host.port();
  target.digest = cert_a;
  const auto first = shell::open_join_window(app, target);
  ASSERT_TRUE(first) << first.error;
  EXPECT_EQ(*first.value, "join-1");
  auto window = app.get_window("join-1");
  ASSERT_TRUE(window);
  // The page is the host's answer, fetched over the pinned connection.
  ASSERT_TRUE(shelltest::pump_until([&] {
    return shelltest::eval(*window, "return document.body ? document.body.innerText : ''")
               .json.value_or("")
               .find("/echo?room=7") != std::string::npos;
  }));
  const auto title = shelltest::eval(*window, "return document.location.protocol");
  EXPECT_EQ(title.json, "\"tfjoin:\"");
  // The identity is remembered.
  const auto file = core::read_file(dir.path() / "data" / "known_hosts.json").value_or("");
  EXPECT_NE(file.find("\"127.0.0.1:" + std::to_string(host.port()) + "\""), std::string::npos);

  // A join without a digest loads the viewer directly; it still uses up a number.
  shell::JoinTarget direct = target;
  direct.digest.reset();
  const auto second = shell::open_join_window(app, direct);
  ASSERT_TRUE(second) << second.error;
  EXPECT_EQ(*second.value, "join-2");
  EXPECT_EQ(state->join_connections.get().count("join-2"), 0u);

  // Another certificate for the same host, not accepted: no window.
  shell::JoinTarget changed = target;
  changed.digest = cert_b;
  const auto refused = shell::open_join_window(app, changed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error, core::identity_changed_error);
  EXPECT_FALSE(app.get_window("join-3"));

  // Closing the first window removes its connection; numbers are never reused.
  window->close();
  ASSERT_TRUE(shelltest::pump_until([&] { return state->join_connections.get().count("join-1") == 0; }));
  changed.replace_identity = true;
  const auto accepted = shell::open_join_window(app, changed);
  ASSERT_TRUE(accepted) << accepted.error;
  EXPECT_EQ(*accepted.value, "join-4");
}

TEST(JoinWindows, Titles) {
  EXPECT_EQ(shell::join_window_title("host.example", 443), "Kestrove \u00b7 host.example");
  EXPECT_EQ(shell::join_window_title("10.0.0.2", 8443), "Kestrove \u00b7 10.0.0.2:8443");
  EXPECT_EQ(shell::join_window_title("fe80::1", 443), "Kestrove \u00b7 [fe80::1]");
}

} // namespace
