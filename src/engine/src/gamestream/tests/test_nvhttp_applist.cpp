// /applist and /appasset over real sockets: curl with a paired client certificate, for a
// fully paired client and for a share-link session client.
#include <nlohmann/json.hpp>

#include "gamestream/tests/nvhttp_client_test_support.h"
#include "gamestream/process.h"
#include "video/video_status.h"

namespace {

namespace pt = boost::property_tree;

// A real PNG picture of one colour, made by ffmpeg.
std::string make_png(const std::string& file, const std::string& colour) {
  auto made = nvtest::run("ffmpeg -v error -y -f lavfi -i color=c=" + colour +
                          ":s=8x8 -frames:v 1 '" + file + "'");
  EXPECT_EQ(made.status, 0) << made.output;
  return nvtest::read_file(file);
}

class nvhttp_applist : public nvtest::https_service_fixture_t {
protected:
  void SetUp() override {
    https_service_fixture_t::SetUp();
    saved_hevc_ = video::active_hevc_mode;
    // Default covers are looked up beside the working folder, as in the installed bundle.
    std::filesystem::create_directories(dir_ / "work");
    std::filesystem::create_directories(dir_ / "Resources" / "assets");
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_ / "work");
    box_ = make_png(path("Resources/assets/box.png"), "gray");
    cover_ = make_png(path("desktop.png"), "red");
    ASSERT_NE(box_, cover_);
    nvtest::write_file(path("not-a-png.png"), "GIF89a");

    config::stream.file_apps = path("apps.json");
    write_apps(R"([
      {"name": "Desktop", "image-path": ")" +
               path("desktop.png") + R"("},
      {"name": "Lanternhall", "cmd": "lanternhall", "image-path": ")" +
               path("not-a-png.png") + R"("},
      {"name": "desktop"}
    ])");
    client_ = make_client("full");
  }
  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    video::active_hevc_mode = saved_hevc_;
    https_service_fixture_t::TearDown();
  }

  void write_apps(const std::string& apps) {
    nvtest::write_file(config::stream.file_apps, R"({"env": {}, "apps": )" + apps + "}");
    // A new time stamp even within the file system's clock resolution.
    auto stamp = std::filesystem::file_time_type::clock::now() + std::chrono::seconds{++edits_};
    std::filesystem::last_write_time(config::stream.file_apps, stamp);
  }

  // A client paired for one share-link guest only.
  nvtest::client_identity_t make_session_client() {
    auto id = make_client("session", false);
    nvhttp::named_cert_t record;
    record.name = "guest";
    record.uuid = "SESSION-CLIENT";
    record.cert = nvhttp::canonical_certificate_pem(id.cert_pem);
    record.permissions = nvhttp::client_perm::all;
    record.session_guest_id = "guest-1";
    std::lock_guard auth{nvhttp::client_auth_mutex()};
    nvhttp::client_root.named_devices.push_back(record);
    nvhttp::rebuild_client_cert_chain();
    return id;
  }

  struct listed_t {
    std::string title, id;
    int hdr;
  };
  std::vector<listed_t> listed(const nvtest::client_identity_t& client) {
    auto reply = curl(https_url("/applist"), {}, &client);
    EXPECT_EQ(reply.code, 200);
    auto tree = nvtest::parse_xml(reply.body);
    EXPECT_EQ(tree.get<int>("root.<xmlattr>.status_code"), 200);
    std::vector<listed_t> out;
    for (const auto& [name, app] : tree.get_child("root")) {
      if (name != "App") {
        continue;
      }
      std::vector<std::string> order;
      for (const auto& [field, _] : app) {
        order.push_back(field);
      }
      EXPECT_EQ(order, (std::vector<std::string>{"IsHdrSupported", "AppTitle", "ID"}));
      out.push_back({app.get<std::string>("AppTitle"), app.get<std::string>("ID"),
                     app.get<int>("IsHdrSupported")});
    }
    return out;
  }

  std::string id_of(const std::string& name) {
    for (const auto& app : proc::proc.get_apps()) {
      if (app.name == name) {
        return app.id;
      }
    }
    ADD_FAILURE() << "no app " << name;
    return {};
  }

  nvtest::http_reply_t asset(const std::string& appid, const nvtest::client_identity_t& client) {
    return curl(https_url("/appasset?appid=" + appid), {}, &client);
  }

  int saved_hevc_ = 0;
  int edits_ = 0;
  std::filesystem::path saved_cwd_;
  std::string box_, cover_;
  nvtest::client_identity_t client_;
};

TEST_F(nvhttp_applist, paired_client_lists_every_app_in_file_order) {
  for (const auto& [mode, hdr] : {std::pair{0, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}}) {
    SCOPED_TRACE(mode);
    video::active_hevc_mode = mode;
    auto apps = listed(client_);
    ASSERT_EQ(apps.size(), 3u);
    const char* titles[] = {"Desktop", "Lanternhall", "desktop"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(apps[i].title, titles[i]);
      EXPECT_EQ(apps[i].id, id_of(titles[i]));
      EXPECT_EQ(apps[i].hdr, hdr);
    }
  }
}

TEST_F(nvhttp_applist, list_follows_edits_of_the_apps_file) {
  ASSERT_EQ(listed(client_).size(), 3u);
  write_apps(R"([{"name": "Solitaire & Co"}])");
  auto apps = listed(client_);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].title, "Solitaire & Co");
}

TEST_F(nvhttp_applist, session_client_sees_only_the_app_named_desktop) {
  auto session = make_session_client();
  auto apps = listed(session);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].title, "Desktop");

  write_apps(R"([{"name": "desktop"}, {"name": "Desktop "}, {"name": "Lanternhall"}])");
  EXPECT_TRUE(listed(session).empty());
}

TEST_F(nvhttp_applist, covers_by_lenient_app_id) {
  auto covers = listed(client_); // loads the apps file
  const auto desktop = id_of("Desktop");
  struct case_t {
    std::string appid;
    const std::string* body;
  };
  const case_t cases[] = {
      {desktop, &cover_},
      {"0" + desktop, &cover_}, // a leading zero adds nothing to the number
      {"-" + desktop, &box_},   // no app has the negative id
      {"0", &box_},
      {"-0", &box_},
      {"+" + desktop, &box_},  // "+" counts as a digit of its own and spoils the number
      {id_of("Lanternhall"), &box_}, // its cover is not a PNG
      {"", &box_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appid);
    auto reply = asset(c.appid, client_);
    EXPECT_EQ(reply.code, 200);
    EXPECT_EQ(reply.body, *c.body);
    EXPECT_EQ(reply.header("Content-Type"), "image/png");
    EXPECT_EQ(reply.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
}

TEST_F(nvhttp_applist, session_client_fetches_only_the_desktop_cover_by_its_exact_id) {
  auto session = make_session_client();
  listed(client_);
  const auto desktop = id_of("Desktop");
  auto ok = asset(desktop, session);
  EXPECT_EQ(ok.code, 200);
  EXPECT_EQ(ok.body, cover_);
  for (const auto& appid : {"0" + desktop, id_of("Lanternhall"), std::string{"0"}}) {
    SCOPED_TRACE(appid);
    auto refused = asset(appid, session);
    EXPECT_EQ(refused.code, 404);
    EXPECT_EQ(refused.body, "Not Found");
    EXPECT_FALSE(refused.header("Content-Type"));
  }
}

TEST_F(nvhttp_applist, asset_without_appid_or_default_cover_gets_no_picture) {
  listed(client_);
  auto missing = curl(https_url("/appasset"), {}, &client_);
  EXPECT_EQ(missing.code, 0);
  EXPECT_EQ(missing.curl_status, 52) << missing.trace; // empty reply from server

  std::filesystem::remove(path("Resources/assets/box.png"));
  auto no_box = asset("0", client_);
  EXPECT_EQ(no_box.code, 404);
  EXPECT_EQ(no_box.body, "Not Found");
  // The service is still there for the next request.
  EXPECT_EQ(asset(id_of("Desktop"), client_).body, cover_);
}

TEST_F(nvhttp_applist, routes_exist_on_https_only) {
  for (const char* target : {"/applist", "/appasset?appid=0"}) {
    auto reply = curl(http_url(target));
    EXPECT_EQ(nvtest::parse_xml(reply.body).get<int>("root.<xmlattr>.status_code"), 404);
  }
}

} // namespace
