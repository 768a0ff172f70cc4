// The device linking commands through the real bridge: each reaches its body with its
// arguments read by name (optional ones absent or null), and only from the main window.

#include "commands/commands.h"

#include "cloud/cloud.h"
#include "cloud/scripted_cloud.h"
#include "device_link/words.h"
#include "shell/shell.h"
#include "shell_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using cloudtest::ok;
using nlohmann::json;

TEST(DeviceLinkCommands, EachReachesItsBodyFromTheMainWindowOnly) {
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
  webshell::Builder builder;
  builder.invoke_handler(commands::invoke_handler);
  auto app = fixture.build(builder);
  const auto client = std::make_shared<cloud::Cloud>(
      "https://cloud.test", nullptr, std::make_shared<cloud::DeviceKey>(cloud::DeviceKey::Seed{3}),
      "Fen-PC");
  cloudtest::ScriptedCloud scripted;
  scripted.install(*client);
  app.manage(client);
  app.manage(std::make_shared<shell::Shell>(shell::StoredPrefs{}, fixture.home() / "prefs.json"));
  client->edit_account([](cloud::AccountSnapshot& snapshot) {
    snapshot.account = cloud::AccountRef{"111111", "Fen"};
  });

  const std::string id = "00112233aabbccdd";
  scripted.script("GET /info", cloudtest::info({"link_by_id", "device_switch"}));
  scripted.script("POST /devices/link-code", ok({{"code", "482193"}, {"expires_in", 60}}));
  scripted.script("POST /devices/link-requests/lr-1/approve", ok({{"approved", true}}));
  scripted.script("POST /devices/link-requests/lr-1/deny", ok({{"denied", true}}));
  scripted.script("POST /devices/switch", ok({{"link_request", {{"id", id}, {"expires_at", 9}}}}));
  scripted.script("GET /link-requests/" + id, ok({{"state", "denied"}, {"expires_at", 9}}));
  scripted.script("DELETE /link-requests/" + id, cloud::Reply{204, ""});

  const auto open = [&](const std::string& label) { return fixture.open_page(label); };
  auto main = open("main");
  auto other = open("squad-1");
  ASSERT_TRUE(main && other);
  const auto call = [](const webshell::Window& window, const std::string& args) {
    const auto result =
        shelltest::eval(window, "try { return await window.__TALLOWFEN_IPC__.invoke(" + args +
                                    "); } catch (e) { return '! ' + e; }");
    return result.json ? json::parse(*result.json) : json("eval: " + result.error.value_or(""));
  };

  const std::vector<std::string> calls{
      "'link_device_code', {}",
      "'device_link_answer', {id: 'lr-1', approve: true, words: ['QUIT', 'MOON']}",
      "'device_link_answer', {id: 'lr-1', approve: false, words: null}",
      "'identity_link_device', {account: '482193', code: '123 456', replaceAccount: '111111'}",
      "'identity_link_device', {account: '482193', code: '123456', replaceAccount: null}",
      "'identity_link_wait', {id: '" + id + "'}",
      "'identity_link_cancel', {id: '" + id + "'}",
  };
  for (const auto& args : calls) {
    const auto answer = call(*other, args);
    EXPECT_TRUE(answer.is_string() && answer.get<std::string>().starts_with("! "))
        << args << answer;
  }
  EXPECT_TRUE(scripted.calls().empty());

  const auto words = device_link::link_words("123456", client->public_key_text(), id);
  const std::vector<json> answers{
      json{{"code", "482 193"}, {"expires_at", nullptr}},
      json{{"approved", true}},
      json{{"denied", true}},
      json{{"link_request", {{"id", id}, {"expires_at", 9}, {"words", {words[0], words[1]}}}}},
      json("! Review and confirm switching this device's account first."),
      json{{"state", "denied"}},
      json(nullptr),
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto answer = call(*main, calls[i]);
    if (i == 0 && answer.is_object() && answer.contains("expires_at")) {
      EXPECT_TRUE(answer["expires_at"].is_number_unsigned()) << answer;
      answer["expires_at"] = nullptr;
    }
    EXPECT_EQ(answer, answers[i]) << calls[i];
  }
  const auto approve = scripted.calls_to("POST /devices/link-requests/lr-1/approve");
  ASSERT_EQ(approve.size(), 1u);
  EXPECT_EQ(approve[0].body, json({{"words", {"QUIT", "MOON"}}}));
  EXPECT_EQ(approve[0].action, "approve-device:lr-1");
  const auto switched = scripted.calls_to("POST /devices/switch");
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(switched[0].action, "switch-device:111111:482193");
}

} // namespace
