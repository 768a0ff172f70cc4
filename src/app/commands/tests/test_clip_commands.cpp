// The clip commands: saving from the stand-in engine (an MP4 made by ffmpeg, read back with
// ffprobe), each refusal and a body cut off midway; showing a saved clip through the file
// manager's D-Bus interface (a fake on a private session bus records the call); the shared
// clips and a friend's right to clip against a scripted cloud client.

#include "commands/clips.h"
#include "commands/commands.h"

#include "child_process.h"
#include "cloud/cloud.h"
#include "cloud/scripted_cloud.h"
#include "core/app_state.h"
#include "engine/engine.h"
#include "https_peer.h"
#include "shell_fixture.h"
#include "webshell/plugins.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The page's view of an answer: its JSON, or "! " and the text shown.
json shown(const commands::ClipOutcome& outcome) {
  const auto* text = std::get_if<std::string>(&outcome);
  return text ? json("! " + *text) : std::get<json>(outcome);
}

std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "<codec type>,<width>,<frames>" of the file's video stream as ffprobe reads it.
std::string probe(const std::filesystem::path& file) {
  auto text = test::shell_output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                 "stream=codec_type,width,nb_read_frames -of csv=p=0 '" +
                                 file.string() + "'");
  while (!text.empty() && (text.back() == '\n' || text.back() == ',')) {
    text.pop_back();
  }
  return text;
}

class ClipSave : public ::testing::Test {
protected:
  void SetUp() override {
    m_engine = apptest::start_fake_engine(m_dir.path(), m_state);
    ASSERT_TRUE(m_engine);
    // Two seconds of test picture, large enough to arrive in many chunks.
    test::shell_output("ffmpeg -v error -nostdin -f lavfi -i testsrc=d=2:s=320x240:r=25 -c:v mpeg4 "
                       "-q:v 2 -y '" + (m_dir.path() / "source.mp4").string() + "'");
    ASSERT_GT(std::filesystem::file_size(m_dir.path() / "source.mp4"), 50000u);
  }

  // The engine's list: these clips, held in memory unless they say otherwise.
  void list(json clips, std::optional<std::string> dir = {}) {
    json listing = {{"clips", std::move(clips)}};
    if (dir) {
      listing["dir"] = *dir;
    }
    std::ofstream(m_dir.path() / "clips.json") << listing.dump();
  }
  // The engine holds `id`'s MP4.
  void hold(const std::string& id) const {
    std::filesystem::copy_file(m_dir.path() / "source.mp4", m_dir.path() / ("clip_" + id + ".mp4"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  void script(const std::string& id, int status, const json& body) const {
    std::ofstream(m_dir.path() / ("clip_" + id + ".json")) << json{{"status", status}, {"body", body}}.dump();
  }
  json save(const std::string& id, std::optional<std::string> name = {},
            std::optional<std::filesystem::path> fallback = {}) {
    return shown(commands::clip_save(&m_state, id, name, fallback));
  }
  int hits(const std::string& what) const {
    return std::get<json>(m_state.engine()->request("GET", "/hits")).value(what, 0);
  }
  std::filesystem::path folder() const { return m_dir.path() / "saved" / "clips"; }

  test::temp_dir_t m_dir;
  core::AppState m_state;
  std::unique_ptr<test::child_process_t> m_engine;
};

TEST_F(ClipSave, StreamsTheMp4UnderTheClipsNameThenANumberedOne) {
  list({{{"id", "c1"}, {"name", "Round one"}, {"in_memory", true}},
        {{"id", "c2"}, {"name", "Round one"}, {"in_memory", true}},
        {{"id", "c3"}, {"in_memory", true}}},
       folder().string());
  for (const auto* id : {"c1", "c2", "c3"}) {
    hold(id);
  }
  const auto first = folder() / "Round one.mp4";
  // A name of blanks names the file after the clip.
  EXPECT_EQ(save("c1", "  \t"), (json{{"id", "c1"}, {"name", "Round one"}, {"in_memory", false},
                                     {"file", first.string()}}));
  EXPECT_EQ(probe(first), "video,320,50");
  EXPECT_EQ(read_file(first), read_file(m_dir.path() / "source.mp4"));

  const auto second = folder() / "Round one (2).mp4";
  EXPECT_EQ(save("c2")["file"], second.string());
  EXPECT_EQ(probe(second), "video,320,50");
  EXPECT_EQ(read_file(first), read_file(m_dir.path() / "source.mp4")); // untouched

  EXPECT_EQ(save("c3", " a/b ")["file"], (folder() / "a-b.mp4").string());
  // The engine was told each path.
  const auto listing = json::parse(read_file(m_dir.path() / "clips.json"));
  EXPECT_EQ(listing["clips"][1]["file"], second.string());

  // Saved before: the record as it is, nothing fetched or written.
  EXPECT_EQ(save("c1", "Another")["file"], first.string());
  EXPECT_EQ(hits("GET /api/tallowfen/clips/c1/mp4"), 1);
  EXPECT_EQ(files_in(folder()), (std::vector<std::string>{"Round one (2).mp4", "Round one.mp4", "a-b.mp4"}));
}

TEST_F(ClipSave, TheDefaultFolderAndATokenChangedOnTheWay) {
  list({{{"id", "c1"}, {"name", "Goal"}, {"in_memory", true}}});
  hold("c1");
  // The download is refused with the old token, then sent once more with the file's new one.
  std::ofstream(m_dir.path() / "app_token") << std::string(64, 'b') << "\n";
  const auto videos = m_dir.path() / "Videos" / "Kestrove";
  EXPECT_EQ(save("c1", "", videos)["file"], (videos / "Goal.mp4").string());
  EXPECT_EQ(probe(videos / "Goal.mp4"), "video,320,50");
  EXPECT_EQ(hits("GET /api/tallowfen/clips/c1/mp4"), 2);
}

TEST_F(ClipSave, RefusalsLeaveNoFile) {
  const auto in_the_way = m_dir.path() / "in_the_way";
  std::ofstream(in_the_way) << "a file";
  struct case_t {
    std::string what;
    std::string id;
    std::function<void()> arrange;
    std::string text;
  };
  const std::vector<case_t> cases{
      {"not held", "c1", [&] { script("c1", 404, {{"status", false}, {"error", "Clip not found"}}); },
       "That clip is no longer in the list."},
      {"saving off", "c1", [&] { script("c1", 409, {{"error", "Local saving is off"}}); },
       "Saving clips to this computer is off."},
      {"saved before", "c1", [&] { script("c1", 410, nullptr); }, "That clip was already saved."},
      {"other with error", "c1", [&] { script("c1", 500, {{"error", "The recorder is busy."}}); },
       "The recorder is busy."},
      {"other without", "c1", [&] { script("c1", 503, "<html>down</html>"); },
       "The clip didn't download (HTTP 503)."},
      {"a 2xx but not 200", "c1", [&] { script("c1", 204, nullptr); },
       "The clip didn't download (HTTP 204)."},
      {"not in the list", "c9", [] {}, "That clip is no longer in the list."},
      {"relative folder", "c1", [&] { list({{{"id", "c1"}, {"in_memory", true}}}, "clips"); },
       "The clips folder isn't a full path. Choose it again in Rewind settings."},
      {"no default folder", "c1", [&] { list({{{"id", "c1"}, {"in_memory", true}}}, ""); },
       "This computer has no videos folder. Choose a folder for clips in Rewind settings."},
      {"folder cannot be made", "c1",
       [&] { list({{{"id", "c1"}, {"in_memory", true}}}, (in_the_way / "clips").string()); },
       "Couldn't save the clip in " + (in_the_way / "clips").string() + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    list({{{"id", "c1"}, {"name", "Round"}, {"in_memory", true}}}, folder().string());
    std::filesystem::remove(m_dir.path() / "clip_c1.json");
    c.arrange();
    EXPECT_EQ(save(c.id), "! " + c.text);
    EXPECT_EQ(files_in(folder()), std::vector<std::string>{});
  }
  EXPECT_EQ(hits("POST /api/tallowfen/clips/c1/save"), 0);

  // Ids that are no clip id are refused without asking the engine.
  const auto listed = hits("GET /api/tallowfen/clips");
  for (const std::string& id : std::vector<std::string>{"", "../c1", "c 1", "c1?x=1", std::string(129, 'a')}) {
    EXPECT_EQ(save(id), "! That clip is no longer in the list.") << id;
  }
  EXPECT_EQ(hits("GET /api/tallowfen/clips"), listed);

  core::AppState unlinked;
  EXPECT_EQ(shown(commands::clip_save(&unlinked, "c1", std::nullopt, folder())),
            "! Kestrove isn't running on this PC.");
}

TEST_F(ClipSave, BrokenDownloadsAndARefusedSaveLeaveNoFile) {
  list({{{"id", "c1"}, {"name", "Round"}, {"in_memory", true}}}, folder().string());
  hold("c1");
  std::ofstream(m_dir.path() / "clip_c1.cut");
  EXPECT_EQ(save("c1"), "! Couldn't save the clip in " + folder().string() + ".");
  EXPECT_EQ(files_in(folder()), std::vector<std::string>{});
  EXPECT_EQ(hits("POST /api/tallowfen/clips/c1/save"), 0);

  // No answer at all: the client's error with its causes.
  std::filesystem::remove(m_dir.path() / "clip_c1.cut");
  script("c1", 0, nullptr);
  const auto lost = save("c1").get<std::string>();
  const auto url = m_state.engine()->url("/api/tallowfen/clips/c1/mp4");
  EXPECT_EQ(lost.rfind("! error sending request for url (" + url + "): ", 0), 0u) << lost;
  EXPECT_GT(lost.size(), ("! error sending request for url (" + url + "): ").size());
  EXPECT_EQ(files_in(folder()), std::vector<std::string>{});

  std::filesystem::remove(m_dir.path() / "clip_c1.json");
  std::ofstream(m_dir.path() / "save_refusal") << "'file' must be the full path of the saved .mp4";
  EXPECT_EQ(save("c1"), "! 'file' must be the full path of the saved .mp4");
  EXPECT_EQ(files_in(folder()), std::vector<std::string>{});
  EXPECT_EQ(hits("POST /api/tallowfen/clips/c1/save"), 1);
}

TEST_F(ClipSave, AWriteThatFailsMidwayLeavesNoFile) {
  list({{{"id", "c1"}, {"name", "Round"}, {"in_memory", true}}}, folder().string());
  hold("c1");
  std::filesystem::create_directories(folder());
  // Files larger than 20000 bytes cannot be written by this process (the engine is another).
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  rlimit small = previous;
  small.rlim_cur = 20000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto answer = save("c1");
  ::setrlimit(RLIMIT_FSIZE, &previous);
  EXPECT_EQ(answer, "! Couldn't save the clip in " + folder().string() + ".");
  EXPECT_EQ(files_in(folder()), std::vector<std::string>{});
  EXPECT_EQ(hits("POST /api/tallowfen/clips/c1/save"), 0);
}

// A session bus of the test's own.
class private_bus_t {
public:
  private_bus_t() {
    int fds[2];
    if (::pipe(fds) != 0) {
      return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[512];
    std::string line;
    while (line.find('\n') == std::string::npos) {
      const auto n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    m_address = line.substr(0, line.find('\n'));
  }
  ~private_bus_t() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  bool ok() const { return !m_address.empty(); }
  const std::string& address() const { return m_address; }

private:
  pid_t m_pid = -1;
  std::string m_address;
};

// Makes `bus` the process's session bus. GIO's shared connection to it would end the process
// when the bus goes away at the test's end; it outlives the bus here.
void use_session_bus(const private_bus_t& bus) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    g_object_unref(shared);
  }
}

constexpr const char* file_manager_xml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// The desktop's file manager: owns org.freedesktop.FileManager1 on the bus and records the
// items it is asked to show. It serves from a thread of its own, as a real one would.
class file_manager_t {
public:
  explicit file_manager_t(const std::string& address) {
    m_thread = std::thread([this, address] { serve(address); });
    std::unique_lock lock{m_mutex};
    m_changed.wait_for(lock, 20s, [this] { return m_started; });
  }
  ~file_manager_t() {
    if (m_loop != nullptr) {
      g_main_context_invoke(m_context, +[](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, m_loop);
    }
    m_thread.join();
  }
  bool ok() const { return m_owned; }
  std::vector<std::vector<std::string>> shown() const {
    std::lock_guard lock{m_mutex};
    return m_shown;
  }

private:
  void serve(const std::string& address) {
    m_context = g_main_context_new();
    g_main_context_push_thread_default(m_context);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(file_manager_xml, nullptr);
    static const GDBusInterfaceVTable vtable{
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          std::vector<std::string> uris;
          if (std::string_view{method} == "ShowItems") {
            GVariantIter* iter = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(parameters, "(as&s)", &iter, &startup);
            const gchar* uri = nullptr;
            while (g_variant_iter_loop(iter, "&s", &uri)) {
              uris.emplace_back(uri);
            }
            g_variant_iter_free(iter);
          }
          auto* manager = static_cast<file_manager_t*>(self);
          {
            std::lock_guard lock{manager->m_mutex};
            manager->m_shown.push_back(std::move(uris));
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    bool owned = false;
    if (bus != nullptr && node != nullptr &&
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                          &vtable, this, nullptr, nullptr) != 0) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned = result == 1; // the primary owner
        g_variant_unref(reply);
      }
    }
    GMainLoop* loop = g_main_loop_new(m_context, FALSE);
    {
      std::lock_guard lock{m_mutex};
      m_owned = owned;
      m_loop = owned ? loop : nullptr;
      m_started = true;
    }
    m_changed.notify_all();
    if (owned) {
      g_main_loop_run(loop);
    }
    g_main_loop_unref(loop);
    if (node != nullptr) {
      g_dbus_node_info_unref(node);
    }
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_started = false;
  bool m_owned = false;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  std::vector<std::vector<std::string>> m_shown;
  std::thread m_thread;
};

TEST(ClipReveal, TheFileManagerIsAskedOverDBusForASavedFileOnly) {
  test::temp_dir_t dir;
  private_bus_t bus;
  ASSERT_TRUE(bus.ok());
  use_session_bus(bus);
  file_manager_t manager{bus.address()};
  ASSERT_TRUE(manager.ok());
  core::AppState state;
  auto engine = apptest::start_fake_engine(dir.path(), state);
  ASSERT_TRUE(engine);

  const auto saved = dir.path() / "Round one.mp4";
  std::ofstream(saved) << "mp4";
  std::filesystem::create_directories(dir.path() / "a folder.mp4");
  std::ofstream(dir.path() / "clips.json") << json{{"clips", {
      {{"id", "saved"}, {"in_memory", false}, {"file", saved.string()}},
      {{"id", "held"}, {"in_memory", true}, {"file", saved.string()}},
      {{"id", "nofile"}, {"in_memory", false}},
      {{"id", "numeric"}, {"in_memory", false}, {"file", 7}},
      {{"id", "empty"}, {"in_memory", false}, {"file", ""}},
      {{"id", "relative"}, {"in_memory", false}, {"file", "Round one.mp4"}},
      {{"id", "gone"}, {"in_memory", false}, {"file", (dir.path() / "gone.mp4").string()}},
      {{"id", "folder"}, {"in_memory", false}, {"file", (dir.path() / "a folder.mp4").string()}},
  }}}.dump();

  const auto opener = std::dynamic_pointer_cast<webshell::Opener>(webshell::opener());
  ASSERT_TRUE(opener);
  const auto reveal = [&](const std::string& id) {
    return shown(commands::clip_reveal(&state, id, [&](const std::string& path) {
      return opener->reveal_item_in_dir(path);
    }));
  };
  const std::vector<std::pair<std::string, json>> cases{
      {"missing", "! That clip is no longer in the list."},
      {"held", "! That clip isn't saved yet."},
      {"nofile", "! That clip isn't saved yet."},
      {"numeric", "! That clip isn't saved yet."},
      {"empty", "! The saved file was moved or deleted."},
      {"relative", "! The saved file was moved or deleted."},
      {"gone", "! The saved file was moved or deleted."},
      {"folder", "! The saved file was moved or deleted."},
  };
  for (const auto& [id, answer] : cases) {
    EXPECT_EQ(reveal(id), answer) << id;
  }
  EXPECT_TRUE(manager.shown().empty());

  EXPECT_EQ(reveal("saved"), nullptr);
  const auto expected_uri = "file://" + dir.path().string() + "/Round%20one.mp4";
  EXPECT_EQ(manager.shown(), (std::vector<std::vector<std::string>>{{expected_uri}}));

  core::AppState unlinked;
  EXPECT_EQ(shown(commands::clip_reveal(&unlinked, "saved", [](const std::string&) { return std::string{}; })),
            "! Kestrove isn't running on this PC.");
}

TEST(ClipFolderPicker, StartsOnlyInAnExistingFullPathAndAnswersUtf8Paths) {
  test::temp_dir_t dir;
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_EQ(commands::picker_start(dir.path().string()), dir.path().string());
  for (const std::optional<std::string>& current :
       {std::optional<std::string>{}, std::optional<std::string>{""},
        std::optional<std::string>{"relative"}, std::optional{(dir.path() / "none").string()},
        std::optional{(dir.path() / "file").string()}}) {
    EXPECT_EQ(commands::picker_start(current), "") << current.value_or("(none)");
  }
  EXPECT_EQ(shown(commands::chosen_folder(std::nullopt)), nullptr);
  EXPECT_EQ(shown(commands::chosen_folder("/home/fen/Caf\u00e9")), "/home/fen/Caf\u00e9");
  EXPECT_EQ(shown(commands::chosen_folder("/home/fen/Caf\xe9")),
            "! Choose a folder whose name has only ordinary characters.");
}

using Reply = std::variant<std::string, cloud::CloudError>;

struct clips_sent_t {
  std::string method;
  std::string path;
  std::optional<json> body;
  std::string action; // empty: sent without a proof
  bool operator==(const clips_sent_t&) const = default;
};

// A cloud client whose answers come from a script ("METHOD path" → reply; absent: the cloud's
// 404), plain and proven requests recorded in order.
class clips_cloud_t {
public:
  clips_cloud_t() {
    m_client.set_session("token", 1 << 30);
    m_client.set_transport(cloudtest::text_transport([this](const cloud::Request& request) {
      return answer(request.method, request.path, request.body_json, request.action);
    }));
  }
  std::map<std::string, Reply> script;
  std::vector<clips_sent_t> sent;

  commands::ClipsSend send() {
    return [this](const commands::ClipsRequest& request) {
      return m_client.send(request.method, request.path, request.body);
    };
  }
  commands::ClipsProve prove() {
    return [this](const commands::ClipsRequest& request, std::string_view action) {
      return m_client.prove(request.method, request.path, request.body.value_or("{}"), action);
    };
  }

private:
  Reply answer(std::string_view method, std::string_view path, const std::optional<std::string>& body,
               std::string action) {
    sent.push_back({std::string{method}, std::string{path},
                    body ? std::optional{json::parse(*body)} : std::nullopt, std::move(action)});
    const auto found = script.find(std::string{method} + " " + std::string{path});
    if (found == script.end()) {
      return cloud::CloudError{"not_found", "Not found (HTTP 404).", "null"};
    }
    return found->second;
  }

  cloud::Cloud m_client{"https://cloud.test", nullptr,
                       std::make_shared<cloud::DeviceKey>(cloud::DeviceKey::Seed{7}), "Fen-PC"};
};

TEST(ClipsCall, EachOperationsChecksAndRequest) {
  const std::string id = "abcdefgh2345";
  const json body = {{"title", "Goal"}};
  struct case_t {
    std::string label;
    std::string operation;
    std::optional<std::string> id;
    std::optional<json> part;
    std::optional<std::string> role;
    std::optional<json> body;
    json expected; // the request as [method, path, body] or the refusal
  };
  const auto request = [](std::string method, std::string path, json sent = nullptr) {
    return json::array({method, path, sent});
  };
  const std::vector<case_t> cases{
      {"main", "list", {}, {}, {}, {}, request("GET", "/clips?role=created")},
      {"main", "list", {}, {}, "in", {}, request("GET", "/clips?role=in")},
      {"main", "list", {}, {}, "all", {}, "Unknown clip list"},
      {"main", "list", {}, {}, "in&x=1", {}, "Unknown clip list"},
      {"main", "get", id, {}, {}, {}, request("GET", "/clips/" + id)},
      {"main", "get", {}, {}, {}, {}, "Which clip?"},
      {"main", "get", "ABCDEFGH2345", {}, {}, {}, "Invalid clip identifier"},
      {"main", "get", "abcdefgh2341", {}, {}, {}, "Invalid clip identifier"},
      {"main", "get", "abcdefgh234", {}, {}, {}, "Invalid clip identifier"},
      {"main", "get", "../clips/abc", {}, {}, {}, "Invalid clip identifier"},
      {"main", "create", {}, {}, {}, body, request("POST", "/clips", body)},
      {"main", "create", {}, {}, {}, {}, "Nothing to clip"},
      {"main", "patch", id, {}, {}, body, request("PATCH", "/clips/" + id, body)},
      {"main", "patch", id, {}, {}, {}, "Nothing to change"},
      {"main", "patch", {}, {}, {}, body, "Which clip?"},
      {"main", "delete", id, {}, {}, {}, request("DELETE", "/clips/" + id)},
      {"main", "remove_part", id, 0, {}, {}, request("DELETE", "/clips/" + id + "/parts/0")},
      {"main", "remove_part", id, 4, {}, {}, request("DELETE", "/clips/" + id + "/parts/4")},
      // The view is checked before the clip.
      {"main", "remove_part", {}, 5, {}, {}, "Which view?"},
      {"main", "remove_part", "bad", -1, {}, {}, "Which view?"},
      {"main", "remove_part", id, 1.5, {}, {}, "Which view?"},
      {"main", "remove_part", id, {}, {}, {}, "Which view?"},
      {"main", "remove_part", {}, 2, {}, {}, "Which clip?"},
      {"main", "List", {}, {}, {}, {}, "Unknown clips operation"},
      {"squad-7", "create", {}, {}, {}, body, request("POST", "/clips", body)},
      {"squad-7", "delete", id, {}, {}, {}, "Not allowed from this window"},
      {"squad-7", "list", {}, {}, {}, {}, "Not allowed from this window"},
      {"indicator", "create", {}, {}, {}, body, "Not allowed from this window"},
      {"squad", "create", {}, {}, {}, body, "Not allowed from this window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.operation + " " + c.id.value_or("-"));
    clips_cloud_t cloud;
    const json reply = {{"clips", json::array({{{"id", id}}})}, {"next", nullptr}};
    const bool sent = c.expected.is_array();
    if (sent) {
      cloud.script[c.expected[0].get<std::string>() + " " + c.expected[1].get<std::string>()] =
          reply.dump();
    }
    const auto answer = shown(commands::clips_call(c.label, c.operation, c.id, c.part, c.role,
                                                   c.body, cloud.send()));
    if (!sent) {
      EXPECT_EQ(answer, "! " + c.expected.get<std::string>());
      EXPECT_TRUE(cloud.sent.empty());
      continue;
    }
    EXPECT_EQ(answer, reply); // unchanged
    ASSERT_EQ(cloud.sent.size(), 1u);
    EXPECT_EQ(cloud.sent[0], (clips_sent_t{c.expected[0], c.expected[1],
                                     c.expected[2].is_null() ? std::nullopt : std::optional{c.expected[2]},
                                     ""}));
  }

  // The cloud's failure: its message only.
  clips_cloud_t cloud;
  cloud.script["GET /clips/" + id] = cloud::CloudError{"gone", "That clip was deleted.", R"({"code":"gone"})"};
  EXPECT_EQ(shown(commands::clips_call("main", "get", id, {}, {}, {}, cloud.send())),
            "! That clip was deleted.");
}

TEST(ClipAlways, OnlyTheClipRightChangesAndTurningItOnIsProven) {
  const json permissions = {{"gamepad", true}, {"keyboard", false}, {"clip_without_approval", false},
                            {"watch_without_approval", true}, {"future_right", {{"x", 1}}}};
  const json friends = {{"friends", {{{"id", "f-1"}, {"name", "Alder"}, {"permissions", permissions}},
                                     {{"id", "f_2"}, {"permissions", "none"}}}},
                        {"incoming", json::array()}};
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    clips_cloud_t cloud;
    cloud.script["GET /friends"] = friends.dump();
    cloud.script["PUT /friends/f-1/permissions"] = std::string{"{}"};
    EXPECT_EQ(shown(commands::clip_always("main", "f-1", on, cloud.send(), cloud.prove())), nullptr);
    auto changed = permissions;
    changed["clip_without_approval"] = on;
    EXPECT_EQ(cloud.sent, (std::vector<clips_sent_t>{
                              {"GET", "/friends", std::nullopt, ""},
                              {"PUT", "/friends/f-1/permissions", changed, on ? "friend-permissions" : ""},
                          }));
  }

  struct case_t {
    std::string label;
    std::string friend_id;
    std::string text;
    std::size_t requests;
  };
  const std::vector<case_t> cases{
      {"squad-1", "f-1", "Not allowed from this window", 0},
      {"indicator", "f-1", "Not allowed from this window", 0},
      {"main", "", "Invalid friend identifier", 0},
      {"main", "f/1", "Invalid friend identifier", 0},
      {"main", "f 1", "Invalid friend identifier", 0},
      {"main", "f-9", "This person is not a friend", 1},
      {"main", "f_2", "This person is not a friend", 1}, // its permissions are no object
      {"main", "F-1", "This person is not a friend", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.friend_id);
    clips_cloud_t cloud;
    cloud.script["GET /friends"] = friends.dump();
    EXPECT_EQ(shown(commands::clip_always(c.label, c.friend_id, true, cloud.send(), cloud.prove())),
              "! " + c.text);
    EXPECT_EQ(cloud.sent.size(), c.requests);
  }

  // The cloud's refusal of the proof, and a list it cannot send: their messages.
  clips_cloud_t cloud;
  cloud.script["GET /friends"] = friends.dump();
  cloud.script["PUT /friends/f-1/permissions"] =
      cloud::CloudError{"device_too_new", "This device is too new for that.", "null"};
  EXPECT_EQ(shown(commands::clip_always("main", "f-1", true, cloud.send(), cloud.prove())),
            "! This device is too new for that.");
  clips_cloud_t offline;
  offline.script["GET /friends"] = cloud::offline("no route");
  EXPECT_EQ(shown(commands::clip_always("main", "f-1", false, offline.send(), offline.prove())),
            "! Can't reach Kestrove Cloud \u00b7 check your internet");
}

// The commands as the page calls them: the main window's, the guards of another window, and
// each body's services as the app has them (the engine link, the opener, the cloud client).
TEST(ClipCommandsFromThePage, MainWindowOnlyAndWiredToTheirServices) {
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  private_bus_t bus;
  ASSERT_TRUE(bus.ok());
  use_session_bus(bus); // the fixture cleared the address
  file_manager_t manager{bus.address()};
  ASSERT_TRUE(manager.ok());
  std::filesystem::create_directories(fixture.home() / "config");
  std::ofstream(fixture.home() / "config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Films\"\n";

  test::temp_dir_t dir;
  auto state = std::make_shared<core::AppState>();
  auto engine = apptest::start_fake_engine(dir.path(), *state);
  ASSERT_TRUE(engine);
  test::shell_output("ffmpeg -v error -nostdin -f lavfi -i testsrc=d=1:s=160x120:r=10 -c:v mpeg4 -y '" +
                     (dir.path() / "clip_c1.mp4").string() + "'");
  std::ofstream(dir.path() / "clips.json")
      << json{{"clips", {{{"id", "c1"}, {"name", "Round"}, {"in_memory", true}}}}}.dump();

  auto client = std::make_shared<cloud::Cloud>(
      "https://cloud.test", nullptr, std::make_shared<cloud::DeviceKey>(cloud::DeviceKey::Seed{7}), "Fen-PC");
  client->set_session("token", 1 << 30);
  std::vector<std::string> cloud_calls;
  std::mutex cloud_mutex;
  client->set_transport(cloudtest::text_transport([&](const cloud::Request& request) -> Reply {
    std::lock_guard lock{cloud_mutex};
    if (!request.action.empty()) {
      cloud_calls.push_back(request.method + " " + request.path + " " +
                            request.body_json.value_or("") + " " + request.action);
      return std::string{"{}"};
    }
    cloud_calls.push_back(request.method + " " + request.path);
    if (request.path == "/friends") {
      return json{{"friends", {{{"id", "f-1"}, {"permissions", {{"gamepad", true}}}}}}}.dump();
    }
    return std::string{R"({"clips":[]})"};
  }));

  fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
  webshell::Builder builder;
  builder.invoke_handler(commands::invoke_handler);
  builder.plugin(webshell::opener());
  auto app = fixture.build(builder);
  app.manage(state);
  app.manage(client);
  const auto open = [&](const std::string& label) { return fixture.open_page(label); };
  auto main = open("main");
  auto other = open("squad-1");
  ASSERT_TRUE(main && other);

  // Each call is its own evaluation, so a slow machine gets the full wait for each.
  const auto run = [](const webshell::Window& window,
                      const std::vector<std::pair<std::string, std::string>>& calls) {
    json out = json::object();
    for (const auto& [key, call] : calls) {
      const auto result = shelltest::eval(window, "try { return await window.__TALLOWFEN_IPC__.invoke(" +
                                                      call + "); } catch (e) { return '! ' + e; }");
      out[key] = result.json ? json::parse(*result.json) : json("eval: " + result.error.value_or(""));
    }
    return out;
  };

  const auto saved = fixture.home() / "Films" / "Kestrove" / "Round.mp4";
  EXPECT_EQ(run(*other, {{"save", "'clip_save', {id: 'c1'}"},
                         {"reveal", "'clip_reveal', {id: 'c1'}"},
                         {"choose", "'clip_folder_choose', {}"},
                         {"list", "'clips_call', {operation: 'list'}"},
                         {"create", "'clips_call', {operation: 'create', body: {title: 'Goal'}}"},
                         {"always", "'clip_always', {friendId: 'f-1', on: true}"}}),
            json::parse(R"({"save": "! not allowed from this window",
                            "reveal": "! not allowed from this window",
                            "choose": "! not allowed from this window",
                            "list": "! Not allowed from this window",
                            "create": {"clips": []},
                            "always": "! Not allowed from this window"})"));
  EXPECT_FALSE(std::filesystem::exists(saved));

  EXPECT_EQ(run(*main, {{"missing", "'clip_save', {}"},
                        {"save", "'clip_save', {id: 'c1', name: null}"},
                        {"reveal", "'clip_reveal', {id: 'c1'}"},
                        {"list", "'clips_call', {operation: 'list', role: 'in'}"},
                        {"always", "'clip_always', {friendId: 'f-1', on: true}"}}),
            (json{{"missing", "! command clip_save missing required key id"},
                  {"save", {{"id", "c1"}, {"name", "Round"}, {"in_memory", false}, {"file", saved.string()}}},
                  {"reveal", nullptr},
                  {"list", {{"clips", json::array()}}},
                  {"always", nullptr}}));
  EXPECT_EQ(probe(saved), "video,160,10");
  EXPECT_EQ(manager.shown(), (std::vector<std::vector<std::string>>{{"file://" + saved.string()}}));
  std::lock_guard lock{cloud_mutex};
  EXPECT_EQ(cloud_calls, (std::vector<std::string>{
                             "POST /clips",
                             "GET /clips?role=in",
                             "GET /friends",
                             R"(PUT /friends/f-1/permissions {"clip_without_approval":true,"gamepad":true} friend-permissions)",
                         }));
}

// The picker as the person meets it: titled, attached to the main window, opening in the
// current folder; Return takes that folder, Escape cancels.
TEST(ClipFolderChooseFromThePage, ThePickerIsTitledAttachedAndAnswersOnce) {
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  // No session bus and settings in memory: nothing outside the test is started or reached.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (fixture.home() / "no-bus").string()).c_str(), 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
  webshell::Builder builder;
  builder.invoke_handler(commands::invoke_handler);
  builder.plugin(webshell::dialog());
  fixture.build(builder);
  webshell::WindowOptions options;
  options.label = "main";
  options.title = "Kestrove clips";
  options.url = webshell::app_url("index.html");
  auto main = fixture.open(options);
  ASSERT_TRUE(main);
  const auto start = fixture.home() / "Clips here";
  std::filesystem::create_directories(start);
  const auto main_id = fixture.x().xdotool({"search", "--onlyvisible", "--name", "^Kestrove clips$"}).output;
  ASSERT_FALSE(main_id.empty());

  // The person is another thread: it finds the picker by its title and presses the key.
  const auto choose = [&](const char* key, std::string* transient) {
    auto result = std::make_shared<std::optional<std::string>>();
    main->eval_with_result(
        "try { return await window.__TALLOWFEN_IPC__.invoke('clip_folder_choose', {current: " +
            json(start.string()).dump() + "}); } catch (e) { return '! ' + e; }",
        [result](std::optional<std::string> json, std::optional<std::string> error) {
          *result = json.value_or("eval failed: " + error.value_or(""));
        });
    std::atomic<bool> answered{false};
    std::thread person([&] {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!answered && std::chrono::steady_clock::now() < deadline) {
        auto id = fixture.x().xdotool({"search", "--onlyvisible", "--name", "^Folder for saved clips$"}).output;
        if (!id.empty()) {
          id = id.substr(0, id.find('\n'));
          if (transient->empty()) {
            *transient = fixture.x().run({"xprop", "-id", id, "WM_TRANSIENT_FOR"}).output;
          }
          fixture.x().xdotool({"windowactivate", "--sync", id});
          fixture.x().xdotool({"key", key});
        }
        std::this_thread::sleep_for(500ms);
      }
    });
    shelltest::pump_until([&] { return result->has_value(); }, 30s);
    answered = true;
    person.join();
    return json::parse(result->value_or("\"none\""));
  };
  std::string transient;
  EXPECT_EQ(choose("Escape", &transient), nullptr);
  // "WM_TRANSIENT_FOR(WINDOW): window id # 0x…", the main window's id in hexadecimal.
  std::ostringstream main_hex;
  main_hex << "0x" << std::hex << std::stoul(main_id.substr(0, main_id.find('\n')));
  EXPECT_NE(transient.find(main_hex.str()), std::string::npos) << transient << " / " << main_hex.str();
  transient = "seen";
  EXPECT_EQ(choose("Return", &transient), start.string());
}

} // namespace
