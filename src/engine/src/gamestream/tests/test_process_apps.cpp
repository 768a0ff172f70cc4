// The apps file: value expansion, value rules, app ids, covers and reloads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "config/config.h"
#include "testing/log_capture.h"
#include "core/logging.h"
#include "gamestream/process.h"

namespace fs = std::filesystem;

namespace {

using records_t = test::log_capture_t;

std::string id_of(const std::string& text) {
  auto value = static_cast<std::int64_t>(static_cast<std::int32_t>(proc::calculate_crc32(text)));
  return std::to_string(value < 0 ? -value : value);
}

class AppsFile : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tf_apps_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    config::brindlow.prep_cmds.clear();
  }
  void TearDown() override {
    config::brindlow.prep_cmds.clear();
    fs::remove_all(dir);
  }
  std::string write(const std::string& name, const std::string& content) {
    auto path = (dir / name).string();
    std::ofstream{path, std::ios::binary} << content;
    return path;
  }
  std::string write_png(const std::string& name, const std::string& tail) {
    return write(name, std::string{"\x89PNG\r\n\x1a\n", 8} + tail);
  }
  std::vector<proc::ctx_t> apps_of(const std::string& content) {
    auto parsed = proc::parse(write("apps.json", content));
    EXPECT_TRUE(parsed.has_value()) << content;
    return parsed ? parsed->get_apps() : std::vector<proc::ctx_t>{};
  }
  fs::path dir;
};

TEST(ProcessExpansion, ExpandsReferencesAndEscapes) {
  proc::env_t env{{"HOME", "/home/u"}, {"A(B)", "nested"}, {"X", "$(HOME)"}};
  struct case_t {
    std::string in;
    std::string out;
  } cases[] =
      {
          {"$(HOME)/x", "/home/u/x"}, {"$$(HOME)", "$(HOME)"}, {"a$b", "a$b"},
          {"end$", "end$"},           {"$(A(B))", "nested"},   {"[$(UNSET)]", "[]"},
          {"$(X)", "$(HOME)"}, // inserted verbatim, not expanded again
          {"$$$(HOME)", "$/home/u"},
      };
  for (const auto& c : cases) {
    EXPECT_EQ(proc::parse_env_val(env, c.in), c.out) << c.in;
  }
  try {
    proc::parse_env_val(env, "$(HOME/x");
    FAIL() << "no error for an unclosed reference";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Missing closing bracket ')'");
  }
}

TEST(ProcessIds, ChecksumsAndDigests) {
  EXPECT_EQ(proc::calculate_crc32("123456789"), 0xCBF43926U);
  EXPECT_EQ(proc::calculate_crc32(""), 0U);
  auto dir = fs::temp_directory_path() / ("tf_sha_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream{dir / "abc"} << "abc";
  // Larger than one 16 KiB block, so the digest spans several reads.
  std::ofstream{dir / "big"} << std::string(40000, 'a');
  EXPECT_EQ(proc::calculate_sha256((dir / "abc").string()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(proc::calculate_sha256((dir / "missing").string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(proc::calculate_sha256((dir / "big").string())->size(), 64U);
  fs::remove_all(dir);

  auto [plain, indexed] = proc::calculate_app_id("Steam", "", 1);
  EXPECT_EQ(plain, id_of("Steam"));
  EXPECT_EQ(indexed, id_of("Steam1"));
  for (const auto& id : {plain, indexed}) {
    auto value = std::stoll(id);
    EXPECT_GE(value, 0);
    EXPECT_LE(value, INT32_MAX);
  }
}

TEST_F(AppsFile, RejectsBrokenFilesAsAWhole) {
  struct case_t {
    std::string content;
    std::string logged;
  } cases[] = {
      {R"({"apps": [{"name": "A"}]})", "env"},
      {R"({"env": {}})", "apps"},
      {R"({"env": {}, "apps": [{"name": "A"}, {"cmd": "x"}]})", "name"},
      {R"({"env": {}, "apps": [{"name": "$(HOME"}]})", "Missing closing bracket ')'"},
      {R"({"env": {"A": "$(B"}, "apps": []})", "Missing closing bracket ')'"},
      {R"({"env": {}, "apps": [)", ""},
      {R"([1, 2])", ""},
  };
  for (const auto& c : cases) {
    records_t records;
    EXPECT_FALSE(proc::parse(write("apps.json", c.content)).has_value()) << c.content;
    EXPECT_EQ(records.lines.size(), 1U) << c.content;
    EXPECT_EQ(records.count(c.logged), 1) << c.content;
  }
  EXPECT_FALSE(proc::parse((dir / "missing.json").string()).has_value());
  EXPECT_TRUE(apps_of(R"({"env": {}, "apps": []})").empty());
}

TEST_F(AppsFile, ReadsValuesByTheirRules) {
  auto apps = apps_of(R"({"env": {}, "apps": [
    {"name": 5, "cmd": {"a": 1}, "exit-timeout": "abc", "elevated": "yes", "auto-detach": 0,
     "wait-all": " false ", "output": null},
    {"name": "B", "exit-timeout": 0, "elevated": " 1 ", "auto-detach": "true", "wait-all": 2},
    {"name": "C", "exit-timeout": " -3 ", "working-dir": "/tmp", "image-path": "cover.JPG",
     "detached": ["d1", 7], "prep-cmd": [{"do": "a", "undo": "b", "elevated": true}, {"undo": "c"}]},
    {"name": "D", "exit-timeout": 2.5, "unknown": [1]}
  ]})");
  ASSERT_EQ(apps.size(), 4U);
  EXPECT_EQ(apps[0].name, "5");
  EXPECT_EQ(apps[0].cmd, "");
  EXPECT_EQ(apps[0].output, "null");
  EXPECT_EQ(apps[0].exit_timeout.count(), 5);
  EXPECT_FALSE(apps[0].elevated);
  EXPECT_FALSE(apps[0].auto_detach);
  EXPECT_FALSE(apps[0].wait_all);

  EXPECT_EQ(apps[1].exit_timeout.count(), 0);
  EXPECT_TRUE(apps[1].elevated);
  EXPECT_TRUE(apps[1].auto_detach);
  EXPECT_TRUE(apps[1].wait_all);

  EXPECT_EQ(apps[2].exit_timeout.count(), -3);
  EXPECT_EQ(apps[2].working_dir, "/tmp");
  EXPECT_EQ(apps[2].image_path, "cover.JPG");
  EXPECT_EQ(apps[2].id, id_of("C")); // not a PNG: no digest in the id
  EXPECT_EQ(apps[2].detached, (std::vector<std::string>{"d1", "7"}));
  ASSERT_EQ(apps[2].prep_cmds.size(), 2U);
  EXPECT_EQ(apps[2].prep_cmds[0].do_cmd, "a");
  EXPECT_EQ(apps[2].prep_cmds[0].undo_cmd, "b");
  EXPECT_TRUE(apps[2].prep_cmds[0].elevated);
  EXPECT_EQ(apps[2].prep_cmds[1].do_cmd, "");
  EXPECT_EQ(apps[2].prep_cmds[1].undo_cmd, "c");
  EXPECT_FALSE(apps[2].prep_cmds[1].elevated);

  EXPECT_EQ(apps[3].exit_timeout.count(), 5);
}

TEST_F(AppsFile, SameNamesGetPositionalIds) {
  auto apps = apps_of(R"({"env": {}, "apps": [
    {"name": "Steam"}, {"name": "Steam"}, {"name": "Other"}, {"name": "Steam"}]})");
  ASSERT_EQ(apps.size(), 4U);
  EXPECT_EQ(apps[0].id, id_of("Steam"));
  EXPECT_EQ(apps[1].id, id_of("Steam1"));
  EXPECT_EQ(apps[2].id, id_of("Other"));
  EXPECT_EQ(apps[3].id, id_of("Steam3"));
}

TEST_F(AppsFile, EnvironmentIsForTheAppsOnly) {
  ::setenv("TF_APPS_BASE", "base", 1);
  ::unsetenv("TF_APPS_FIRST");
  auto parsed = proc::parse(write("apps.json", R"J({
    "env": {"TF_APPS_SECOND": "$(TF_APPS_FIRST)-2", "TF_APPS_FIRST": "$(TF_APPS_BASE)-1",
            "TF_APPS_THIRD": "$(TF_APPS_FIRST)-3", "PATH": "/opt/tools:$(PATH)"},
    "apps": [{"name": "$(TF_APPS_THIRD)"}]})J"));
  ASSERT_TRUE(parsed);
  auto env = parsed->get_env();
  // Members are applied in file order: the first refers to one not yet set.
  EXPECT_EQ(env["TF_APPS_SECOND"], "-2");
  EXPECT_EQ(env["TF_APPS_FIRST"], "base-1");
  EXPECT_EQ(env["TF_APPS_THIRD"], "base-1-3");
  EXPECT_EQ(env["TF_APPS_BASE"], "base");
  EXPECT_EQ(env["PATH"], std::string{"/opt/tools:"} + std::getenv("PATH"));
  EXPECT_EQ(parsed->get_apps().at(0).name, "base-1-3");
  // The engine's own environment is left alone.
  EXPECT_EQ(std::getenv("TF_APPS_FIRST"), nullptr);
  EXPECT_EQ(std::string{std::getenv("PATH")}.find("/opt/tools"), std::string::npos);
}

TEST_F(AppsFile, GlobalPreparationComesFirstUnlessExcluded) {
  ::setenv("TF_APPS_TOOL", "tool", 1);
  config::brindlow.prep_cmds = {{"$(TF_APPS_TOOL) on", "$(TF_APPS_TOOL) off", true}};
  auto apps = apps_of(R"({"env": {}, "apps": [
    {"name": "A", "prep-cmd": [{"do": "own"}]},
    {"name": "B", "exclude-global-prep-cmd": "true", "prep-cmd": [{"do": "own"}]}]})");
  ASSERT_EQ(apps.size(), 2U);
  ASSERT_EQ(apps[0].prep_cmds.size(), 2U);
  EXPECT_EQ(apps[0].prep_cmds[0].do_cmd, "tool on");
  EXPECT_EQ(apps[0].prep_cmds[0].undo_cmd, "tool off");
  EXPECT_TRUE(apps[0].prep_cmds[0].elevated);
  EXPECT_EQ(apps[0].prep_cmds[1].do_cmd, "own");
  ASSERT_EQ(apps[1].prep_cmds.size(), 1U);
  EXPECT_EQ(apps[1].prep_cmds[0].do_cmd, "own");
}

TEST_F(AppsFile, CoverImages) {
  auto png = write_png("cover.png", "one");
  auto other = write_png("other.PNG", "two");
  auto fake = write("fake.png", "not a png at all");
  records_t records;

  EXPECT_EQ(proc::validate_app_image_path(""), proc::default_app_image);
  EXPECT_EQ(proc::validate_app_image_path("cover.JPG"), proc::default_app_image);
  EXPECT_EQ(records.lines.size(), 0U);
  EXPECT_EQ(proc::validate_app_image_path(png), png);
  EXPECT_EQ(proc::validate_app_image_path(other), other);
  EXPECT_EQ(proc::validate_app_image_path(fake), proc::default_app_image);
  EXPECT_EQ(records.count("Invalid PNG file at path [\"" + fake + "\"]"), 1);
  EXPECT_EQ(proc::validate_app_image_path("Cover.PNG"), proc::default_app_image);
  EXPECT_EQ(records.count("Couldn't find app image at path [Cover.PNG]"), 1);
  EXPECT_EQ(proc::validate_app_image_path("./assets/steam.png"), "../Resources/assets/steam.png");
  EXPECT_TRUE(proc::check_valid_png(png));
  EXPECT_FALSE(proc::check_valid_png(fake));
  EXPECT_FALSE(proc::check_valid_png(write("short.png", "\x89PNG")));

  // A valid cover's digest is part of the id.
  auto apps = apps_of(R"({"env": {}, "apps": [{"name": "A", "image-path": ")" + png +
                      R"("}, {"name": "A", "image-path": ")" + fake + R"("}]})");
  ASSERT_EQ(apps.size(), 2U);
  EXPECT_EQ(apps[0].id, id_of("A" + *proc::calculate_sha256(png)));
  EXPECT_EQ(apps[1].id, id_of("A"));
  EXPECT_EQ(apps[1].image_path, fake);

  proc::proc_t list{{}, std::move(apps)};
  EXPECT_EQ(list.get_app_image(std::stoi(list.get_apps()[0].id)), png);
  EXPECT_EQ(list.get_app_image(12345), proc::default_app_image);
}

TEST_F(AppsFile, RefreshReloadsOnlyWhenChanged) {
  auto file = write("apps.json", R"({"env": {}, "apps": [{"name": "First"}]})");
  proc::refresh(file);
  ASSERT_EQ(proc::proc.get_apps().size(), 1U);
  EXPECT_EQ(proc::proc.get_apps()[0].name, "First");

  // Same modification time: the list is current, whatever the content.
  auto time = fs::last_write_time(file);
  write("apps.json", R"({"env": {}, "apps": [{"name": "Second"}]})");
  fs::last_write_time(file, time);
  proc::refresh(file);
  EXPECT_EQ(proc::proc.get_apps()[0].name, "First");

  fs::last_write_time(file, time + std::chrono::seconds{2});
  proc::refresh(file);
  EXPECT_EQ(proc::proc.get_apps()[0].name, "Second");

  // A broken file keeps the previous list, and is read again next time.
  write("apps.json", R"({"apps": []})");
  fs::last_write_time(file, time + std::chrono::seconds{4});
  proc::refresh(file);
  EXPECT_EQ(proc::proc.get_apps()[0].name, "Second");
  write("apps.json", R"({"env": {}, "apps": []})");
  fs::last_write_time(file, time + std::chrono::seconds{4});
  proc::refresh(file);
  EXPECT_TRUE(proc::proc.get_apps().empty());
}

TEST(ProcessTemplate, ShippedAppsFileIsValid) {
  const char* source = std::getenv("TF_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  auto parsed = proc::parse(std::string{source} + "/src/engine/assets/apps.json");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->get_apps().size(), 1U);
  EXPECT_EQ(parsed->get_apps()[0].name, "Desktop");
  EXPECT_EQ(parsed->get_apps()[0].id, id_of("Desktop"));
}

} // namespace
