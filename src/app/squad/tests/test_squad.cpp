// Squads in a real app under Xvfb: every operation of the squad command against a scripted
// cloud, one window per squad, and the framing of the cloud's web app allowed only there.

#include "squad/squad.h"

#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using nlohmann::json;
using namespace shelltest;

const char* page = "<!doctype html><title>Kestrove</title><body><p>squad</p></body>";

class SquadApp : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fixture.ok());
    fixture.pages["/index.html"] = page;
    fixture.policy = "default-src 'self'; frame-src 'none'";
    webshell::Builder builder;
    // Stands in for the cloud's web app: its page tells the framing page that it loaded.
    builder.register_asynchronous_uri_scheme_protocol(
        "tftest", [](const webshell::App&, const std::string&, webshell::Request,
                     webshell::SchemeResponder responder) {
          responder.respond({200,
                             {{"Content-Type", "text/html"}},
                             "<!doctype html><script>parent.postMessage('cloud', '*');</script>"});
        });
    app.emplace(fixture.build(builder));
    app->manage(std::make_shared<cloud::Cloud>("tftest://localhost/api", nullptr, nullptr, "Den"));
  }

  ShellFixture fixture;
  std::optional<webshell::App> app;
};

TEST_F(SquadApp, EveryOperationReachesTheCloudAsItsRequest) {
  struct Case {
    std::string label;
    std::string operation;
    std::optional<std::string> id;
    std::optional<json> body;
    std::optional<squad::CloudRequest> sent; // none: refused before any request
    std::string refusal;
  };
  const json named = {{"name", "Night crew"}};
  const std::vector<Case> cases{
      {"main", "list", std::nullopt, std::nullopt, squad::CloudRequest{"GET", "/squads", {}}, ""},
      {"main", "list", "a/b", std::nullopt, std::nullopt, "Invalid squad identifier"},
      {"main", "get", std::nullopt, std::nullopt, squad::CloudRequest{"GET", "/squads/", {}}, ""},
      {"main", "get", "", std::nullopt, std::nullopt, "Invalid squad identifier"},
      {"main", "get", "s\xc3\xa9", std::nullopt, std::nullopt, "Invalid squad identifier"},
      {"squad-Team_7-x", "get", "Team_7-x", std::nullopt,
       squad::CloudRequest{"GET", "/squads/Team_7-x", {}}, ""},
      {"main", "create", std::nullopt, named, squad::CloudRequest{"POST", "/squads", named.dump()},
       ""},
      {"main", "create", std::nullopt, std::nullopt, squad::CloudRequest{"POST", "/squads", {}}, ""},
      {"main", "join", "s1", named, squad::CloudRequest{"POST", "/squads/s1/join", "{}"}, ""},
      {"squad-s1", "focus", "s1", json{{"game", "g"}, {"at", 3}},
       squad::CloudRequest{"PUT", "/squads/s1/me", R"({"at":3,"game":"g"})"}, ""},
      {"main", "focus", "s1", std::nullopt, squad::CloudRequest{"PUT", "/squads/s1/me", {}}, ""},
      {"main", "leave", "s1", named, squad::CloudRequest{"DELETE", "/squads/s1/me", {}}, ""},
      {"main", "invite", "s1", json{{"friends", {"f1"}}},
       squad::CloudRequest{"POST", "/squads/s1/invites", R"({"friends":["f1"]})"}, ""},
      {"main", "ticket", "c-9", json{{"squad", "s1"}, {"other", 1}},
       squad::CloudRequest{"POST", "/computers/c-9/connect", R"({"intent":"watch","squad":"s1"})"},
       ""},
      {"main", "ticket", "c-9", std::nullopt,
       squad::CloudRequest{"POST", "/computers/c-9/connect", R"({"intent":"watch","squad":null})"},
       ""},
      {"main", "ticket", "c-9", json::array({"s1"}),
       squad::CloudRequest{"POST", "/computers/c-9/connect", R"({"intent":"watch","squad":null})"},
       ""},
      {"main", "List", std::nullopt, std::nullopt, std::nullopt, "Unknown squad operation"},
      {"main", "dance", "s1", std::nullopt, std::nullopt, "Unknown squad operation"},
      {"main", "close", std::nullopt, std::nullopt, std::nullopt, "Not a Squad window"},
      {"indicator", "list", std::nullopt, std::nullopt, std::nullopt,
       "Not allowed from this window"},
      {"squad", "list", std::nullopt, std::nullopt, std::nullopt, "Not allowed from this window"},
  };
  for (const auto& c : cases) {
    const auto label = c.label + " " + c.operation + " " + c.id.value_or("-");
    std::vector<squad::CloudRequest> sent;
    const auto answer = squad::call(*app, c.label, c.operation, c.id, c.body,
                                    [&](const squad::CloudRequest& request)
                                        -> std::variant<std::string, cloud::CloudError> {
                                      sent.push_back(request);
                                      return R"({"squads": [{"id": "s1"}]})";
                                    });
    if (c.sent) {
      ASSERT_EQ(sent.size(), 1U) << label;
      EXPECT_EQ(sent[0].method, c.sent->method) << label;
      EXPECT_EQ(sent[0].path, c.sent->path) << label;
      EXPECT_EQ(sent[0].body, c.sent->body) << label;
      ASSERT_TRUE(std::holds_alternative<json>(answer)) << label;
      EXPECT_EQ(std::get<json>(answer), json::parse(R"({"squads": [{"id": "s1"}]})")) << label;
    } else {
      EXPECT_TRUE(sent.empty()) << label;
      ASSERT_TRUE(std::holds_alternative<std::string>(answer)) << label;
      EXPECT_EQ(std::get<std::string>(answer), c.refusal) << label;
    }
  }

  // Only the cloud error's message reaches the page; a reply that is not JSON is no answer.
  const std::vector<std::pair<std::variant<std::string, cloud::CloudError>, std::string>> failures{
      {cloud::CloudError{"squad_full", "That squad is full.", R"({"code":"squad_full"})"},
       "That squad is full."},
      {std::string{"<html>"}, "Can't reach Kestrove Cloud · check your internet"},
  };
  for (const auto& [reply, text] : failures) {
    const auto answer = squad::call(*app, "main", "join", "s1", std::nullopt,
                                    [&](const squad::CloudRequest&) { return reply; });
    ASSERT_TRUE(std::holds_alternative<std::string>(answer)) << text;
    EXPECT_EQ(std::get<std::string>(answer), text);
  }
}

TEST_F(SquadApp, BootstrapTakesThreeSectionsOfTheShellState) {
  const auto answer = squad::call(*app, "squad-s1", "bootstrap", "not/checked", std::nullopt,
                                  [](const squad::CloudRequest&)
                                      -> std::variant<std::string, cloud::CloudError> {
                                    ADD_FAILURE() << "bootstrap asks no one";
                                    return "null";
                                  });
  ASSERT_TRUE(std::holds_alternative<json>(answer));
  const auto& value = std::get<json>(answer);
  ASSERT_TRUE(value.is_object());
  EXPECT_EQ(value.size(), 3U);
  for (const char* key : {"identity", "prefs", "friends"}) {
    EXPECT_TRUE(value.contains(key)) << key;
  }
}

TEST(SquadOrigin, TheOriginOfTheCloudsWebApp) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"https://cloud.example.test/app", "https://cloud.example.test"},
      {"HTTPS://Cloud.Example.TEST:443/app", "https://cloud.example.test"},
      {"http://127.0.0.1:8080/base/app", "http://127.0.0.1:8080"},
      {"http://[::1]:80/app", "http://[::1]"},
      {"http://[::1]:9/app", "http://[::1]:9"},
      {"https://user@host.test:8443?x#y", "https://host.test:8443"},
      {"https:///app", std::nullopt},
      {"https://host.test:x/app", std::nullopt},
      {"cloud.example.test/app", std::nullopt},
  };
  for (const auto& [url, origin] : cases) {
    EXPECT_EQ(squad::origin_of(url), origin) << url;
  }
}

// The framing page's outcome of a frame of the cloud's web app origin.
const char* try_frame = R"JS(
    const frame = document.createElement('iframe');
    const outcome = new Promise(resolve => {
      window.addEventListener('message', e => resolve('loaded'));
      document.addEventListener('securitypolicyviolation', e => resolve('refused ' + e.violatedDirective));
    });
    frame.src = 'tftest://localhost/app';
    document.body.appendChild(frame);
    return await outcome;)JS";

TEST_F(SquadApp, OneWindowPerSquadAndOnlyItMayFrameTheCloud) {
  EXPECT_EQ(squad::open_window(*app, "indicator", "s1"), "Not allowed from this window");
  EXPECT_EQ(squad::open_window(*app, "squad-s2", "s1"), "Not allowed from this window");
  EXPECT_EQ(squad::open_window(*app, "main", "s 1"), "Invalid squad identifier");
  EXPECT_EQ(squad::open_window(*app, "main", ""), "Invalid squad identifier");
  EXPECT_FALSE(app->get_window("squad-s1"));

  EXPECT_EQ(squad::open_window(*app, "main", "s1"), std::nullopt);
  std::optional<webshell::Window> window;
  ASSERT_TRUE(pump_until([&] {
    window = app->get_window("squad-s1");
    return window.has_value();
  }));
  for (int tries = 0; tries < 200 && eval(*window, "return document.body ? location.search : '';").json !=
                                         R"("?squad=s1")"; ++tries) {
    pump_for(50ms);
  }
  EXPECT_EQ(squad::open_window(*app, "main", "s1"), std::nullopt); // focuses the same window
  pump_for(200ms);
  EXPECT_TRUE(*app->get_window("squad-s1") == *window);
  // 1280 × 800 asked; the window manager keeps the frame on the screen.
  const auto size = window->inner_size();
  ASSERT_TRUE(size);
  EXPECT_GE(size->first, 1270);
  EXPECT_LE(size->first, 1280);
  EXPECT_GE(size->second, 700);
  EXPECT_LE(size->second, 800);
  const auto found = fixture.x().xdotool({"search", "--name", "^Squad \u00b7 Kestrove$"});
  ASSERT_EQ(found.status, 0) << fixture.x().wmctrl({"-l"}).output;
  const auto id = found.output.substr(0, found.output.find('\n'));
  EXPECT_EQ(id.size() + 1, found.output.size()) << "one squad window";
  const auto hints = fixture.x().run({"xprop", "-id", id, "WM_NORMAL_HINTS"}).output;
  EXPECT_NE(hints.find("minimum size: 320 by 480"), std::string::npos) << hints;
  EXPECT_EQ(eval(*window, "return document.title;").json, R"("Kestrove")");
  EXPECT_EQ(eval(*window, try_frame).json, R"("loaded")");

  // The launcher keeps framing forbidden.
  webshell::WindowOptions launcher;
  launcher.label = "main";
  launcher.url = webshell::app_url("index.html");
  const auto main = fixture.open(launcher);
  ASSERT_TRUE(main);
  EXPECT_EQ(eval(*main, try_frame).json, R"("refused frame-src")");

  // The page closes its own window; the launcher is no squad window.
  const auto closed = squad::call(*app, "squad-s1", "close", std::nullopt, std::nullopt, {});
  ASSERT_TRUE(std::holds_alternative<json>(closed));
  EXPECT_TRUE(pump_until([&] { return !app->get_window("squad-s1"); }));
  EXPECT_TRUE(app->get_window("main"));
}

TEST(SquadFrames, TheHookChangesOnlyThePagesPolicy) {
  const auto options = squad::window_options("s1", "https://cloud.example.test");
  struct Case {
    std::string url;
    std::optional<std::string> policy;
    std::optional<std::string> expected;
  };
  const std::string closed = "default-src 'self'; frame-src 'none'";
  const std::vector<Case> cases{
      {"tfapp://localhost/", closed, "default-src 'self'; frame-src https://cloud.example.test"},
      {"tfapp://localhost/index.html?squad=s1", closed,
       "default-src 'self'; frame-src https://cloud.example.test"},
      {"tfapp://localhost/app.js", closed, closed},
      {"tfapp://localhost/", "default-src 'self'", "default-src 'self'"},
      {"tfapp://localhost/", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    webshell::Request request{"GET", c.url, {}, {}};
    webshell::Response response;
    if (c.policy) {
      response.headers.emplace_back("Content-Security-Policy", *c.policy);
    }
    options.on_web_resource(request, response);
    EXPECT_EQ(webshell::header(response.headers, "Content-Security-Policy"), c.expected) << c.url;
  }
}

} // namespace
