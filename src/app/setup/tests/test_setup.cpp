// Set-up over folders built by the test: what it reads, what it writes (byte for byte) and
// what it leaves alone.

#include "setup/setup.h"

#include "cloud/cloud.h"
#include "core/files.h"
#include "logging/logging.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

struct temp_folder_t {
  fs::path path;
  temp_folder_t() {
    char pattern[] = "/tmp/tf-setup-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~temp_folder_t() {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
  }
};

void write(const fs::path& file, const std::string& text) {
  ASSERT_FALSE(core::replace_file(file, text));
  fs::remove(file.string() + ".tmp");
}

std::optional<std::string> read(const fs::path& file) {
  return core::read_file(file);
}

// The default record after both migrations, as the writer lays it out.
std::string migrated_defaults(const std::string& guest_defaults_body) {
  return "{\n"
         "  \"theme\": \"system\",\n"
         "  \"sounds\": true,\n"
         "  \"fullscreen_join\": false,\n"
         "  \"show_playing\": true,\n"
         "  \"player\": {\n" +
         std::string{} + "PLAYER" + "  },\n" + "  \"guest_defaults\": {\n" + guest_defaults_body +
         "  },\n"
         "  \"mac_host\": {\n"
         "    \"enabled\": false\n"
         "  },\n"
         "  \"one_controller\": true,\n"
         "  \"guest_defaults_migrated\": true,\n"
         "  \"view_auto_migrated\": true,\n"
         "  \"indicator\": {\n"
         "INDICATOR"
         "  }\n"
         "}";
}

// The parts of the writer's text that this table does not vary.
std::string normalised(std::string text) {
  for (const char* name : {"player", "indicator"}) {
    const std::string open = std::string{"  \""} + name + "\": {\n";
    const auto start = text.find(open);
    if (start == std::string::npos) {
      continue;
    }
    const auto body = start + open.size();
    const auto end = text.find("\n  }", body);
    text.replace(body, end + 1 - body, name == std::string{"player"} ? "PLAYER" : "INDICATOR");
  }
  return text;
}

constexpr const char* no_change = "<unchanged>";
constexpr const char* absent = "<absent>";

struct prefs_case_t {
  const char* name;
  const char* file;     // absent: no file
  const char* expected; // no_change, absent, or the migrated text with PLAYER/INDICATOR
  bool kept_as_bad;
};

TEST(SetupPrefs, EachStartingFileEndsAsExpected) {
  const std::string gamepad_only = migrated_defaults("    \"gamepad\": false,\n    \"keyboard\": false,\n    \"mouse\": false\n");
  const std::string both = migrated_defaults("    \"gamepad\": true,\n    \"keyboard\": true,\n    \"mouse\": false\n");
  const std::string settled =
      R"({"guest_defaults_migrated": true, "view_auto_migrated": true, "player": {"view": "fit"}})";
  const prefs_case_t cases[] = {
      {"missing is not created", absent, absent, false},
      {"gamepad only becomes none", R"({"guest_defaults": {"gamepad": true}})",
       gamepad_only.c_str(), false},
      {"gamepad and keyboard stay", R"({"guest_defaults": {"gamepad": true, "keyboard": true}})",
       both.c_str(), false},
      {"settled record is not written", settled.c_str(), no_change, false},
      {"empty file is replaced", "", gamepad_only.c_str(), true},
      {"trailing text is replaced", "{} x", gamepad_only.c_str(), true},
      {"key named twice is replaced", R"({"sounds": true, "sounds": false})",
       gamepad_only.c_str(), true},
      {"wrong type is replaced", R"({"sounds": "yes"})", gamepad_only.c_str(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_folder_t dir;
    const auto file = dir.path / "prefs.json";
    if (c.file != std::string{absent}) {
      write(file, c.file);
    }
    const auto loaded = setup::load_stored_files(dir.path);
    ASSERT_TRUE(std::holds_alternative<setup::StoredFiles>(loaded));
    const auto text = read(file);
    if (c.expected == std::string{absent}) {
      EXPECT_FALSE(text);
    } else if (c.expected == std::string{no_change}) {
      EXPECT_EQ(text, c.file);
    } else {
      ASSERT_TRUE(text);
      EXPECT_EQ(normalised(*text), c.expected);
    }
    EXPECT_EQ(fs::exists(dir.path / "prefs.json.bad"), c.kept_as_bad);
    if (c.kept_as_bad) {
      EXPECT_EQ(read(dir.path / "prefs.json.bad"), c.file);
    }
    EXPECT_FALSE(fs::exists(dir.path / "player" / "players.json")); // never written here
  }
}

TEST(SetupPrefs, TheViewMigrationRunsOnce) {
  struct view_case_t {
    const char* view;
    bool migrated_before;
    const char* after;
  } cases[] = {{"fit", false, "auto"}, {"Fit", false, "Fit"}, {"fill", false, "fill"},
               {"fit", true, "fit"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.view} + (c.migrated_before ? " (migrated before)" : ""));
    temp_folder_t dir;
    write(dir.path / "prefs.json",
          std::string{R"({"player": {"view": ")"} + c.view + R"("}, "view_auto_migrated": )" +
              (c.migrated_before ? "true" : "false") + "}");
    const auto loaded = setup::load_stored_files(dir.path);
    ASSERT_TRUE(std::holds_alternative<setup::StoredFiles>(loaded));
    EXPECT_EQ(std::get<setup::StoredFiles>(loaded).prefs.player.view, c.after);
    EXPECT_TRUE(std::get<setup::StoredFiles>(loaded).prefs.view_auto_migrated);
  }
}

TEST(SetupKnownHosts, AnInvalidFileGivesNoHostsAndStaysAsItIs) {
  const std::string good = "{\n  \"host.example:443\": {\n    \"sha256\": \"" +
                           std::string(64, 'a') + "\",\n    \"confirmed_at\": 7\n  }\n}";
  const std::string missing_time =
      R"({"a:1": {"sha256": "00", "confirmed_at": 1}, "b:2": {"sha256": "00"}})";
  struct known_case_t {
    const char* name;
    std::string text;
    std::size_t hosts;
  } cases[] = {{"good", good, 1},
               {"an entry without confirmed_at", missing_time, 0},
               {"a member named twice", R"({"a:1": {"sha256": "0", "sha256": "1", "confirmed_at": 1}})", 0},
               {"trailing text", good + "x", 0},
               {"a key named twice keeps the last", R"({"a:1": {"sha256": "x", "confirmed_at": 1}, "a:1": {"sha256": "y", "confirmed_at": 2}})", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_folder_t dir;
    write(dir.path / "known_hosts.json", c.text);
    const auto loaded = setup::load_stored_files(dir.path);
    ASSERT_TRUE(std::holds_alternative<setup::StoredFiles>(loaded));
    const auto& known = std::get<setup::StoredFiles>(loaded).known_hosts;
    EXPECT_EQ(known.hosts.size(), c.hosts);
    EXPECT_EQ(known.path, dir.path / "known_hosts.json");
    EXPECT_EQ(read(dir.path / "known_hosts.json"), c.text);
  }
}

// The public key that openssl derives from the seed, as raw bytes.
std::string openssl_public_key(const fs::path& seed_file, const fs::path& dir) {
  // An Ed25519 private key in DER is a fixed 16-byte prefix followed by the seed.
  static const unsigned char prefix[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                         0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
  const auto seed = read(seed_file).value_or("");
  const auto der = dir / "key.der";
  write(der, std::string{reinterpret_cast<const char*>(prefix), sizeof prefix} + seed);
  const auto pub = dir / "pub.der";
  const std::string command = "openssl pkey -inform DER -in '" + der.string() +
                              "' -pubout -outform DER -out '" + pub.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) {
    return {};
  }
  const auto text = read(pub).value_or("");
  return text.size() >= 32 ? text.substr(text.size() - 32) : std::string{};
}

TEST(SetupDeviceKey, OnlyAMissingOrWrongSizedKeyIsReplaced) {
  struct key_case_t {
    const char* name;
    std::optional<std::size_t> size; // none: no file
    bool kept;
  } cases[] = {{"missing", std::nullopt, false}, {"31 bytes", 31, false},
               {"33 bytes", 33, false}, {"32 bytes", 32, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_folder_t dir;
    temp_folder_t logs;
    logging::Settings settings;
    settings.to_stdout = false;
    settings.file_path = (logs.path / "app.log").string();
    ASSERT_EQ(logging::configure(settings), "");
    const auto file = dir.path / "device_key";
    std::string before;
    if (c.size) {
      before = std::string(*c.size, '\x5a');
      write(file, before);
    }
    const auto loaded = setup::load_stored_files(dir.path);
    logging::reset();
    // Only a key of the wrong size is worth a word; a missing one is made silently.
    const bool warned = read(logs.path / "app.log").value_or("").find(
                            "cloud: " + file.string() + " is not a device key; making a new one") !=
                        std::string::npos;
    EXPECT_EQ(warned, c.size.has_value() && *c.size != 32);
    ASSERT_TRUE(std::holds_alternative<setup::StoredFiles>(loaded));
    const auto after = read(file);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 32u);
    EXPECT_EQ(*after == before, c.kept);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir.path / "device_key.tmp"));
    const auto& seed = std::get<setup::StoredFiles>(loaded).device_seed;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(seed.data()), seed.size()), *after);
    const cloud::DeviceKey key(seed);
    const auto expected = openssl_public_key(file, dir.path);
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.public_key().data()), 32), expected);
  }
}

TEST(SetupDeviceKey, AKeyThatCannotBeReadFailsSetUpAndStays) {
  temp_folder_t dir;
  // A folder where the key should be: readable as a path, not as a key.
  fs::create_directories(dir.path / "device_key" / "inside");
  const auto loaded = setup::load_stored_files(dir.path);
  ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
  EXPECT_NE(std::get<std::string>(loaded).find("cannot read the device key"), std::string::npos)
      << std::get<std::string>(loaded);
  EXPECT_TRUE(fs::is_directory(dir.path / "device_key" / "inside"));

  if (::geteuid() != 0) { // root reads any file: the mode case needs an ordinary user
    temp_folder_t other;
    write(other.path / "device_key", std::string(32, '\x11'));
    fs::permissions(other.path / "device_key", fs::perms::none);
    const auto refused = setup::load_stored_files(other.path);
    EXPECT_TRUE(std::holds_alternative<std::string>(refused));
    fs::permissions(other.path / "device_key", fs::perms::owner_read);
    EXPECT_EQ(read(other.path / "device_key"), std::string(32, '\x11'));
  }
}

TEST(SetupDataFolder, XdgDataHomeElseHome) {
  const auto restore = [](const char* name, const char* value) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  const std::string xdg_before = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  const bool had_xdg = std::getenv("XDG_DATA_HOME") != nullptr;
  const std::string home_before = std::getenv("HOME") ? std::getenv("HOME") : "";
  const bool had_home = std::getenv("HOME") != nullptr;

  ::setenv("XDG_DATA_HOME", "/data", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(std::get<fs::path>(setup::data_folder("com.example.app")),
            fs::path{"/data/com.example.app"});
  ::setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(std::get<fs::path>(setup::data_folder("com.example.app")),
            fs::path{"/home/someone/.local/share/com.example.app"});
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  EXPECT_TRUE(std::holds_alternative<std::string>(setup::data_folder("com.example.app")));

  restore("XDG_DATA_HOME", had_xdg ? xdg_before.c_str() : nullptr);
  restore("HOME", had_home ? home_before.c_str() : nullptr);
}

} // namespace
