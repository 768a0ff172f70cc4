#include "libdisplaydevice/file_settings_persistence.h"
#include "libdisplaydevice/mac_persistent_state.h"

#include "libdisplaydevice/tests/display_fixtures.h"

#include "child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace display_device {
namespace {

namespace fs = std::filesystem;
using Level = Logger::LogLevel;
using testing::HasSubstr;

class temp_dir_t {
public:
  temp_dir_t() {
    std::string pattern = (fs::temp_directory_path() / "h7-state-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~temp_dir_t() {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

std::string readFile(const fs::path& path) {
  std::ifstream stream{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{stream}, std::istreambuf_iterator<char>{}};
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream{path, std::ios::binary} << text;
}

// Counts the calls that reach the store.
class counting_persistence_t : public SettingsPersistenceInterface {
public:
  bool store(const PersistenceBytes& data) override {
    ++stores;
    stored = data;
    return store_result;
  }
  std::optional<PersistenceBytes> load() const override { return loaded; }
  bool clear() override {
    ++clears;
    return clear_result;
  }

  int stores = 0;
  int clears = 0;
  bool store_result = true;
  bool clear_result = true;
  PersistenceBytes stored;
  std::optional<PersistenceBytes> loaded = PersistenceBytes{};
};

PersistenceBytes bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

MacSingleDisplayConfigState sampleState() {
  MacSingleDisplayConfigState state;
  state.initial.topology = {{"macos-edid-b", "macos-edid-a"}};
  state.initial.primary_devices = {"macos-edid-b"};
  state.modified.topology = {{"macos-edid-b", "macos-edid-a"}};
  state.modified.original_modes = {{"macos-edid-b", {{1920, 1080}, {60000, 1001}}}};
  return state;
}

TEST(FileSettingsPersistence, RejectsAnEmptyPath) {
  try {
    FileSettingsPersistence persistence{""};
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Empty filename provided for FileSettingsPersistence!");
  }
}

TEST(FileSettingsPersistence, StoreLoadClear) {
  temp_dir_t dir;
  const auto path = dir.path / "display_device.state";
  FileSettingsPersistence persistence{path};
  test::log_capture_t capture;

  EXPECT_EQ(persistence.load(), PersistenceBytes{}) << "missing file: nothing stored";
  EXPECT_TRUE(persistence.clear()) << "a missing file is not an error";
  ASSERT_TRUE(persistence.store(bytes("first")));
  ASSERT_TRUE(persistence.store(bytes("second, longer")));
  EXPECT_EQ(readFile(path), "second, longer");
  EXPECT_EQ(persistence.load(), bytes("second, longer"));
  EXPECT_FALSE(fs::exists(dir.path / "display_device.state.tmp"));
  EXPECT_TRUE(persistence.clear());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(capture.lines().empty());
}

TEST(FileSettingsPersistence, FailuresAreLogged) {
  temp_dir_t dir;
  test::log_capture_t capture;

  FileSettingsPersistence missing_folder{dir.path / "nope" / "display_device.state"};
  EXPECT_FALSE(missing_folder.store(bytes("x")));
  EXPECT_TRUE(capture.contains(
      Level::error, "Failed to open \"" + (dir.path / "nope" / "display_device.state").string() +
                        "\" for writing!"));

  writeFile(dir.path / "keep", "x");
  FileSettingsPersistence folder{dir.path};
  EXPECT_FALSE(folder.load());
  EXPECT_TRUE(capture.contains(Level::error, "Failed to load \"" + dir.path.string() +
                                                 "\"! Path is not a regular file."));
  EXPECT_FALSE(folder.clear()) << "a non-empty folder cannot be removed";
  EXPECT_TRUE(
      capture.contains(Level::error, "Failed to remove \"" + dir.path.string() + "\"! Error:\n["));

  // Quotes and backslashes in the path are escaped in the log.
  fs::create_directory(dir.path / "a\"b\\c");
  FileSettingsPersistence odd{dir.path / "a\"b\\c"};
  EXPECT_FALSE(odd.load());
  EXPECT_TRUE(capture.contains(Level::error, "a\\\"b\\\\c\"! Path is not a regular file."));
}

TEST(FileSettingsPersistence, AFailedWriteLeavesTheOldContent) {
  temp_dir_t dir;
  const auto path = dir.path / "display_device.state";
  FileSettingsPersistence persistence{path};
  ASSERT_TRUE(persistence.store(bytes("recorded state")));

  // The new state cannot be written in full (no file may grow, as on a full disk): the
  // recorded state must survive untouched, and no temporary stays.
  {
    const ::test::file_size_limit_t full{0};
    test::log_capture_t capture;
    EXPECT_FALSE(persistence.store(bytes("new")));
    EXPECT_TRUE(capture.contains(Level::error, "Failed to write to \"" + path.string() + "\"! Error:"));
  }
  EXPECT_EQ(readFile(path), "recorded state");
  EXPECT_EQ(std::distance(fs::directory_iterator{dir.path}, fs::directory_iterator{}), 1);

  // A stale temporary file from an interrupted write, or a link planted at its old name,
  // does not matter.
  writeFile(dir.path / "display_device.state.tmp", "half-writ");
  fs::create_symlink(dir.path / "display_device.state.tmp", dir.path / ".display_device.state.tmp");
  EXPECT_EQ(persistence.load(), bytes("recorded state"));
  ASSERT_TRUE(persistence.store(bytes("new")));
  EXPECT_EQ(readFile(path), "new");
  EXPECT_EQ(readFile(dir.path / "display_device.state.tmp"), "half-writ");
}

TEST(MacPersistentState, StateFileText) {
  temp_dir_t dir;
  const auto path = dir.path / "display_device.state";
  MacPersistentState state{std::make_shared<FileSettingsPersistence>(path)};
  ASSERT_TRUE(state.persistState(sampleState()));
  EXPECT_EQ(readFile(path), R"({
  "initial": {
    "primary_devices": [
      "macos-edid-b"
    ],
    "topology": [
      [
        "macos-edid-b",
        "macos-edid-a"
      ]
    ]
  },
  "modified": {
    "original_hdr_states": {},
    "original_modes": {
      "macos-edid-b": {
        "refresh_rate": {
          "denominator": 1001,
          "numerator": 60000
        },
        "resolution": {
          "height": 1080,
          "width": 1920
        }
      }
    },
    "original_primary_device": "",
    "topology": [
      [
        "macos-edid-b",
        "macos-edid-a"
      ]
    ]
  }
})");

  // A new process finds the same record.
  MacPersistentState reloaded{std::make_shared<FileSettingsPersistence>(path)};
  EXPECT_EQ(reloaded.getState(), sampleState());
}

TEST(MacPersistentState, RoundTripsEveryField) {
  auto full = sampleState();
  full.modified.original_hdr_states = {{"macos-edid-a", HdrState::Enabled},
                                       {"macos-edid-b", std::nullopt}};
  full.modified.original_primary_device = "macos-edid-a";
  full.modified.original_modes.clear();
  MacSingleDisplayConfigState empty_maps;
  empty_maps.initial.topology = DisplayTopology{std::vector<std::string>{"x"}};
  empty_maps.modified.topology = empty_maps.initial.topology;
  for (const auto& record : {full, empty_maps}) {
    auto store = std::make_shared<counting_persistence_t>();
    MacPersistentState writer{store};
    ASSERT_TRUE(writer.persistState(record));
    store->loaded = store->stored;
    MacPersistentState reader{store};
    EXPECT_EQ(reader.getState(), record);
  }
}

TEST(MacPersistentState, WritesOnlyChanges) {
  auto store = std::make_shared<counting_persistence_t>();
  MacPersistentState state{store};
  EXPECT_FALSE(state.getState());
  EXPECT_TRUE(state.persistState(std::nullopt));
  EXPECT_EQ(store->clears, 0) << "nothing recorded: the store is left alone";

  EXPECT_TRUE(state.persistState(sampleState()));
  EXPECT_TRUE(state.persistState(sampleState()));
  EXPECT_EQ(store->stores, 1);

  auto other_denominator = sampleState();
  other_denominator.modified.original_modes.begin()->second.refresh_rate.denominator = 1000;
  EXPECT_TRUE(state.persistState(other_denominator));
  EXPECT_EQ(store->stores, 2);

  store->store_result = false;
  EXPECT_FALSE(state.persistState(sampleState()));
  EXPECT_EQ(state.getState(), other_denominator) << "a failed write keeps the cache";
  store->clear_result = false;
  EXPECT_FALSE(state.persistState(std::nullopt));
  EXPECT_TRUE(state.getState());
  store->clear_result = true;
  EXPECT_TRUE(state.persistState(std::nullopt));
  EXPECT_FALSE(state.getState());
}

TEST(MacPersistentState, UnserializableStateIsNotWritten) {
  auto store = std::make_shared<counting_persistence_t>();
  MacPersistentState state{store};
  test::log_capture_t capture;
  auto bad = sampleState();
  bad.modified.original_primary_device = "\xC3\x28";
  EXPECT_FALSE(state.persistState(bad));
  EXPECT_EQ(store->stores, 0);
  EXPECT_TRUE(
      capture.contains(Level::error, "Failed to serialize new macOS persistent state! Error:\n"));
  EXPECT_FALSE(state.getState());
}

TEST(MacPersistentState, MissingOrEmptyRecordIsNoRecord) {
  temp_dir_t dir;
  const auto path = dir.path / "display_device.state";
  test::log_capture_t capture;
  EXPECT_FALSE(MacPersistentState{std::make_shared<FileSettingsPersistence>(path)}.getState());
  writeFile(path, "");
  EXPECT_FALSE(MacPersistentState{std::make_shared<FileSettingsPersistence>(path)}.getState());
  EXPECT_FALSE(MacPersistentState{nullptr}.getState());
  EXPECT_TRUE(capture.lines().empty());
}

TEST(MacPersistentState, UnreadableStoreIsLoggedOrThrown) {
  auto store = std::make_shared<counting_persistence_t>();
  store->loaded = std::nullopt;
  test::log_capture_t capture;
  MacPersistentState state{store};
  EXPECT_FALSE(state.getState());
  EXPECT_TRUE(capture.contains(Level::error, "Failed to load macOS persistent settings!"));
  EXPECT_EQ(store->clears, 0) << "a store that cannot be read may still hold a good record";
  EXPECT_THROW(MacPersistentState(store, true), MacPersistentStateLoadException);
}

TEST(MacPersistentState, CorruptRecordIsDiscardedNotLeftPending) {
  temp_dir_t dir;
  const auto path = dir.path / "display_device.state";
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "Failed to parse macOS persistent settings! Error:\n[json.exception.out_of_range.403] "
             "key 'initial' not found"},
      {"{\"initial\": ",
       "Failed to parse macOS persistent settings! Error:\n[json.exception.parse_error"},
      {R"({"initial":{"primary_devices":[],"topology":[]},"modified":{"original_hdr_states":{},"original_modes":{},"original_primary_device":"","topology":[]}})",
       "Failed to parse macOS persistent settings! Error:\nThe recorded display topology is "
       "invalid."},
      {R"({"initial":{"primary_devices":["a"],"topology":[["a"]]},"modified":{"original_hdr_states":{},"original_modes":{},"original_primary_device":"","topology":[["a","a"]]}})",
       "The recorded display topology is invalid."},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    writeFile(path, text);
    try {
      MacPersistentState strict{std::make_shared<FileSettingsPersistence>(path), true};
      ADD_FAILURE() << "no exception";
    } catch (const MacPersistentStateLoadException& error) {
      EXPECT_THAT(error.what(), HasSubstr(message));
    }
    EXPECT_TRUE(fs::exists(path)) << "the strict form only reports";

    test::log_capture_t capture;
    MacPersistentState state{std::make_shared<FileSettingsPersistence>(path)};
    EXPECT_FALSE(state.getState());
    EXPECT_TRUE(capture.contains(Level::error, message));
    EXPECT_FALSE(fs::exists(path))
        << "nothing can be restored from it, so it must not look pending";
  }
}

} // namespace
} // namespace display_device
