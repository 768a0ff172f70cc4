#include "libdisplaydevice/file_settings_persistence.h"
#include "libdisplaydevice/json.h"
#include "libdisplaydevice/mac_api_layer.h"
#include "libdisplaydevice/mac_display_device.h"
#include "libdisplaydevice/mac_settings_manager.h"
#include "libdisplaydevice/mac_settings_utils.h"
#include "libdisplaydevice/noop_implementations.h"

#include "libdisplaydevice/tests/display_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace display_device {
namespace {

using ApplyStatus = SettingsManagerInterface::ApplyStatus;
using RevertStatus = SettingsManagerInterface::RevertStatus;
using Level = Logger::LogLevel;
using Prep = SingleDisplayConfiguration::DevicePreparation;
using macsim::display::fake_backend_t;
using test::display;
using test::fake_displays_t;
using test::makeEdid;
using test::registry_entry_t;
using testing::StrictMock;

class memory_persistence_t : public SettingsPersistenceInterface {
public:
  bool store(const PersistenceBytes& value) override {
    if (!store_result) {
      return false;
    }
    data = value;
    return true;
  }
  std::optional<PersistenceBytes> load() const override { return data; }
  bool clear() override {
    if (!clear_result) {
      return false;
    }
    data.clear();
    return true;
  }
  PersistenceBytes data;
  bool store_result = true;
  bool clear_result = true;
};

class MockDevice : public MacDisplayDeviceInterface {
public:
  MOCK_METHOD(bool, isApiAccessAvailable, (), (const, override));
  MOCK_METHOD(EnumeratedDeviceList, enumAvailableDevices, (), (const, override));
  MOCK_METHOD(std::string, getDisplayName, (const std::string&), (const, override));
  MOCK_METHOD(DisplayTopology, getCurrentTopology, (), (const, override));
  MOCK_METHOD(bool, isTopologyValid, (const DisplayTopology&), (const, override));
  MOCK_METHOD(bool, isTopologyTheSame, (const DisplayTopology&, const DisplayTopology&),
              (const, override));
  MOCK_METHOD(bool, setTopology, (const DisplayTopology&), (override));
  MOCK_METHOD(DeviceDisplayModeMap, getCurrentDisplayModes, (const DeviceIdSet&),
              (const, override));
  MOCK_METHOD(bool, setDisplayModes, (const DeviceDisplayModeMap&), (override));
  MOCK_METHOD(bool, isPrimary, (const std::string&), (const, override));
  MOCK_METHOD(bool, setAsPrimary, (const std::string&), (override));
  MOCK_METHOD(HdrStateMap, getCurrentHdrStates, (const DeviceIdSet&), (const, override));
  MOCK_METHOD(bool, setHdrStates, (const HdrStateMap&), (override));
};

MacDisplayMode modeOf(std::uint32_t width, std::uint32_t height, std::uint32_t hz) {
  return {{width, height}, {hz, 1}};
}

// The whole stack on the fake display system: API layer, display device, persisted state.
class SettingsManagerTest : public testing::Test {
protected:
  void addMonitor(fake_backend_t::display_t monitor) {
    registry_entry_t entry;
    entry.vendor_id = static_cast<std::int64_t>(monitor.vendor = 100 + monitor.id);
    entry.edid = makeEdid("KFN", static_cast<std::uint16_t>(monitor.id), monitor.id, "Monitor");
    displays->addDisplay(monitor);
    displays->addRegistryEntry(entry);
  }
  std::string idOf(std::uint32_t number) const { return api->getDeviceId(number); }
  std::optional<std::uint32_t> modeIdOf(std::uint32_t number) const {
    return displays->display(number)->current_mode;
  }

  MacSettingsManager& manager() {
    if (!m_manager) {
      m_manager = std::make_unique<MacSettingsManager>(
          device, audio, std::make_unique<MacPersistentState>(store), MacWorkarounds{});
    }
    return *m_manager;
  }
  std::optional<MacSingleDisplayConfigState> recorded() const {
    if (store->data.empty()) {
      return std::nullopt;
    }
    MacSingleDisplayConfigState state;
    EXPECT_TRUE(fromJson(std::string{store->data.begin(), store->data.end()}, state));
    return state;
  }
  void record(const MacSingleDisplayConfigState& state) {
    const auto text = toJson(state, 2);
    store->data.assign(text.begin(), text.end());
  }

  fake_displays_t displays;
  std::shared_ptr<MacApiLayer> api{std::make_shared<MacApiLayer>()};
  std::shared_ptr<MacDisplayDevice> device{std::make_shared<MacDisplayDevice>(api)};
  std::shared_ptr<NoopAudioContext> audio{std::make_shared<NoopAudioContext>()};
  std::shared_ptr<memory_persistence_t> store{std::make_shared<memory_persistence_t>()};

private:
  std::unique_ptr<MacSettingsManager> m_manager;
};

SingleDisplayConfiguration config(const std::string& device_id,
                                  std::optional<Resolution> resolution,
                                  std::optional<DoubleOrRational> refresh_rate) {
  return SingleDisplayConfiguration{device_id, Prep::VerifyOnly, resolution, refresh_rate,
                                    std::nullopt};
}

TEST(MacSettingsManagerConstruction, ChecksItsParts) {
  auto device = std::make_shared<StrictMock<MockDevice>>();
  const auto state = [] { return std::make_unique<MacPersistentState>(nullptr); };
  try {
    MacSettingsManager manager{nullptr, nullptr, nullptr, {}};
    FAIL();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(),
                 "Nullptr provided for MacDisplayDeviceInterface in MacSettingsManager!");
  }
  try {
    MacSettingsManager manager{device, nullptr, nullptr, {}};
    FAIL();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Nullptr provided for MacPersistentState in MacSettingsManager!");
  }
  MacSettingsManager manager{device, nullptr, state(), {}};
  EXPECT_TRUE(manager.getAudioContextApi());
  EXPECT_FALSE(manager.getAudioContextApi()->isCaptured());
}

TEST(MacSettingsManagerRefusals, BeforeAnyDisplayIsRead) {
  auto device = std::make_shared<StrictMock<MockDevice>>();
  MacSettingsManager manager{device, nullptr, std::make_unique<MacPersistentState>(nullptr), {}};
  test::log_capture_t capture;

  EXPECT_CALL(*device, isApiAccessAvailable()).WillOnce(testing::Return(false));
  EXPECT_EQ(manager.applySettings(config("a", std::nullopt, std::nullopt)),
            ApplyStatus::ApiUnavailable);
  EXPECT_TRUE(capture.contains(
      Level::info, "Trying to apply macOS display device settings. API is available: false"));

  EXPECT_CALL(*device, isApiAccessAvailable()).WillRepeatedly(testing::Return(true));
  auto hdr = config("a", std::nullopt, std::nullopt);
  hdr.hdr_state = HdrState::Enabled;
  EXPECT_EQ(manager.applySettings(hdr), ApplyStatus::HdrStatePrepFailed);

  auto primary = config("a", std::nullopt, std::nullopt);
  primary.device_prep = Prep::EnsurePrimary;
  EXPECT_EQ(manager.applySettings(primary), ApplyStatus::DevicePrepFailed);
  EXPECT_TRUE(
      capture.contains(Level::error, "macOS phase 2 only supports VerifyOnly device preparation."));

  // Nothing recorded: a revert asks the device nothing at all.
  EXPECT_EQ(manager.revertSettings(), RevertStatus::Ok);
}

TEST_F(SettingsManagerTest, PrimaryDisplayWithoutRecord) {
  addMonitor(display(1, true));
  test::log_capture_t capture;
  EXPECT_EQ(manager().applySettings(config("", Resolution{1280, 720}, std::nullopt)),
            ApplyStatus::Ok);
  EXPECT_EQ(modeIdOf(1), 3u);
  EXPECT_TRUE(capture.contains(Level::info, "Using the following macOS configuration:\n{\n"));
  EXPECT_TRUE(capture.contains(Level::info, "Changing macOS display modes to:\n"));

  MacSingleDisplayConfigState expected;
  expected.initial = {{{idOf(1)}}, {idOf(1)}};
  expected.modified.topology = {{idOf(1)}};
  expected.modified.original_modes = {{idOf(1), modeOf(1920, 1080, 60)}};
  EXPECT_EQ(recorded(), expected);
}

TEST_F(SettingsManagerTest, NamedDisplayMustBeActive) {
  addMonitor(display(1, true));
  auto asleep = display(2);
  asleep.active = false;
  addMonitor(asleep);
  test::log_capture_t capture;
  EXPECT_EQ(manager().applySettings(config(idOf(2), Resolution{1280, 720}, std::nullopt)),
            ApplyStatus::DevicePrepFailed);
  EXPECT_TRUE(capture.contains(Level::error, "macOS device \"" + idOf(2) + "\" is not active!"));
  EXPECT_EQ(
      manager().applySettings(config("macos-edid-0000000000000000", std::nullopt, std::nullopt)),
      ApplyStatus::DevicePrepFailed);
  EXPECT_FALSE(recorded());
  EXPECT_EQ(displays->setModeCalls(), 0u);
}

TEST_F(SettingsManagerTest, MirrorsTakeTheResolutionButNotTheRefreshRate) {
  auto main = display(1, true);
  main.current_mode = 3;
  addMonitor(main);
  for (std::uint32_t number : {2u, 3u}) {
    auto mirror = display(number);
    mirror.mirrors = 1;
    mirror.current_mode = 3;
    addMonitor(mirror);
  }
  EXPECT_EQ(manager().applySettings(config(idOf(1), Resolution{1920, 1080}, Rational{120, 1})),
            ApplyStatus::Ok);
  EXPECT_EQ(modeIdOf(1), 2u) << "1920x1080 at 120";
  EXPECT_EQ(modeIdOf(2), 1u) << "1920x1080 at its own 60";
  EXPECT_EQ(modeIdOf(3), 1u);
}

TEST_F(SettingsManagerTest, WithoutADeviceEveryPrimaryDisplayIsConfigured) {
  addMonitor(display(1, true));
  addMonitor(display(2, true));
  auto mirror = display(3);
  mirror.mirrors = 1;
  mirror.current_mode = 3;
  addMonitor(mirror);
  EXPECT_EQ(manager().applySettings(config("", Resolution{1920, 1080}, Rational{120, 1})),
            ApplyStatus::Ok);
  EXPECT_EQ(modeIdOf(1), 2u);
  EXPECT_EQ(modeIdOf(2), 2u);
  EXPECT_EQ(modeIdOf(3), 3u) << "not primary: left alone although it mirrors a primary display";
}

TEST(MacSettingsUtils, NewModes) {
  const DeviceDisplayModeMap base{
      {"a", modeOf(1920, 1080, 60)}, {"b", modeOf(1920, 1080, 60)}, {"c", modeOf(800, 600, 60)}};
  auto modes = mac_utils::computeNewDisplayModes(Resolution{1280, 720}, DoubleOrRational{59.94},
                                                 false, "a", {"b"}, base);
  EXPECT_EQ(modes.at("a"), (MacDisplayMode{{1280, 720}, {599400, 10000}}));
  EXPECT_EQ(modes.at("b"), (MacDisplayMode{{1280, 720}, {60, 1}}));
  EXPECT_EQ(modes.at("c"), base.at("c"));

  modes = mac_utils::computeNewDisplayModes(std::nullopt, DoubleOrRational{60.0}, true, "a",
                                            {"b", "new"}, base);
  EXPECT_EQ(modes.at("b").refresh_rate, (Rational{600000, 10000}));
  EXPECT_EQ(modes.at("new"), (MacDisplayMode{{0, 0}, {600000, 10000}}));
  EXPECT_EQ(mac_utils::joinConfigurableDevices("m", {"z", "a"}),
            (std::vector<std::string>{"m", "a", "z"}));
  EXPECT_EQ(detail::stripUnavailableTopology({{"a", "x"}, {"y"}, {"b"}}, {"a", "b"}),
            (DisplayTopology{{"a"}, {"b"}}));
}

TEST_F(SettingsManagerTest, OriginalModesSurviveLaterApplies) {
  addMonitor(display(1, true));
  ASSERT_EQ(manager().applySettings(config("", Resolution{1280, 720}, std::nullopt)),
            ApplyStatus::Ok);
  ASSERT_EQ(manager().applySettings(config("", Resolution{2560, 1440}, DoubleOrRational{59.94})),
            ApplyStatus::Ok);
  EXPECT_EQ(modeIdOf(1), 4u);
  EXPECT_EQ(recorded()->modified.original_modes,
            (DeviceDisplayModeMap{{idOf(1), modeOf(1920, 1080, 60)}}));

  // Nothing asked: back to the modes from before the first apply, nothing left to restore.
  ASSERT_EQ(manager().applySettings(config("", std::nullopt, std::nullopt)), ApplyStatus::Ok);
  EXPECT_EQ(modeIdOf(1), 1u);
  EXPECT_TRUE(recorded()->modified.original_modes.empty());
  EXPECT_EQ(manager().revertSettings(), RevertStatus::Ok);
  EXPECT_FALSE(recorded());
}

TEST_F(SettingsManagerTest, RequestEqualToCurrentIsRecordedWithoutSetting) {
  addMonitor(display(1, true));
  EXPECT_EQ(manager().applySettings(config(idOf(1), Resolution{1920, 1080}, Rational{5994, 100})),
            ApplyStatus::Ok);
  EXPECT_EQ(displays->setModeCalls(), 0u);
  EXPECT_EQ(recorded()->modified.original_modes,
            (DeviceDisplayModeMap{{idOf(1), modeOf(1920, 1080, 60)}}));
}

TEST_F(SettingsManagerTest, UnrecordableChangeIsUndone) {
  addMonitor(display(1, true));
  store->store_result = false;
  test::log_capture_t capture;
  EXPECT_EQ(manager().applySettings(config("", Resolution{1280, 720}, std::nullopt)),
            ApplyStatus::PersistenceSaveFailed);
  EXPECT_TRUE(capture.contains(Level::error,
                               "Failed to persist macOS display settings! Undoing changes..."));
  EXPECT_EQ(modeIdOf(1), 1u);
  EXPECT_EQ(displays->setModeCalls(), 2u);

  // A request that changed nothing puts nothing back.
  EXPECT_EQ(manager().applySettings(config("", Resolution{1920, 1080}, std::nullopt)),
            ApplyStatus::PersistenceSaveFailed);
  EXPECT_EQ(displays->setModeCalls(), 2u);
}

TEST_F(SettingsManagerTest, UnreadableModesFailTheApply) {
  addMonitor(display(1, true));
  auto broken = display(2);
  broken.current_mode = 99; // active, but its mode cannot be read
  addMonitor(broken);
  test::log_capture_t capture;
  EXPECT_EQ(manager().applySettings(config(idOf(1), Resolution{1280, 720}, std::nullopt)),
            ApplyStatus::DisplayModePrepFailed);
  EXPECT_TRUE(capture.contains(Level::error, "Failed to get current macOS display modes!"));
  EXPECT_FALSE(recorded());
}

TEST_F(SettingsManagerTest, InitialStateAdaptsToMissingDisplays) {
  addMonitor(display(1, true));
  MacSingleDisplayConfigState earlier;
  earlier.initial = {{{"macos-edid-gone"}, {idOf(1)}}, {"macos-edid-gone"}};
  earlier.modified.topology = {{idOf(1)}};
  record(earlier);
  test::log_capture_t capture;
  EXPECT_EQ(manager().applySettings(config("", Resolution{1280, 720}, std::nullopt)),
            ApplyStatus::Ok);
  const std::string expected =
      std::string{"Adapting macOS initial state because some devices are unavailable.\n"} +
      "  - topology: [[\"macos-edid-gone\"],[\"" + idOf(1) + "\"]] -> [[\"" + idOf(1) +
      "\"]]\n  - primary devices: [\"macos-edid-gone\"] -> [\"" + idOf(1) + "\"]";
  EXPECT_TRUE(capture.contains(Level::warning, expected));
  EXPECT_EQ(recorded()->initial, earlier.initial) << "the record keeps the unreduced initial state";
  EXPECT_EQ(modeIdOf(1), 3u);
}

TEST_F(SettingsManagerTest, RevertRestoresModesAndReleasesAudio) {
  addMonitor(display(1, true));
  ASSERT_EQ(manager().applySettings(config("", Resolution{1280, 720}, std::nullopt)),
            ApplyStatus::Ok);
  audio->capture();
  test::log_capture_t capture;
  EXPECT_EQ(manager().revertSettings(), RevertStatus::Ok);
  EXPECT_EQ(modeIdOf(1), 1u);
  EXPECT_FALSE(recorded());
  EXPECT_FALSE(audio->isCaptured());
  EXPECT_TRUE(capture.contains(Level::info, "Trying to change back macOS display modes to:\n"));
}

TEST_F(SettingsManagerTest, RevertWithoutModeChanges) {
  addMonitor(display(1, true));
  ASSERT_EQ(manager().applySettings(config("", std::nullopt, std::nullopt)), ApplyStatus::Ok);
  ASSERT_TRUE(recorded());
  EXPECT_TRUE(recorded()->modified.original_modes.empty());
  audio->capture();
  EXPECT_EQ(manager().revertSettings(), RevertStatus::Ok);
  EXPECT_EQ(displays->setModeCalls(), 0u);
  EXPECT_FALSE(recorded());
  EXPECT_FALSE(audio->isCaptured());

  // Modes already back where they were: cleared without a mode call.
  ASSERT_EQ(manager().applySettings(config("", Resolution{1280, 720}, std::nullopt)),
            ApplyStatus::Ok);
  displays->updateDisplay(1, [](auto& d) { d.current_mode = 1; });
  const auto calls = displays->setModeCalls();
  EXPECT_EQ(manager().revertSettings(), RevertStatus::Ok);
  EXPECT_EQ(displays->setModeCalls(), calls);
}

TEST_F(SettingsManagerTest, RevertWaitsForTheSameDisplays) {
  addMonitor(display(1, true));
  addMonitor(display(2));
  ASSERT_EQ(manager().applySettings(config(idOf(2), Resolution{1280, 720}, std::nullopt)),
            ApplyStatus::Ok);
  const auto unplugged = *displays->display(2);
  displays->removeDisplay(2);
  test::log_capture_t capture;
  EXPECT_EQ(manager().revertSettings(), RevertStatus::TopologyChangeUnsupported);
  EXPECT_TRUE(capture.contains(
      Level::error,
      "Cannot revert macOS display modes because topology changes are not supported in phase 2."));
  EXPECT_TRUE(recorded());

  displays->addDisplay(unplugged);
  EXPECT_EQ(manager().revertSettings(), RevertStatus::Ok);
  EXPECT_EQ(modeIdOf(2), 1u);
  EXPECT_FALSE(recorded());
}

TEST_F(SettingsManagerTest, RevertRefusesWhatItNeverChanges) {
  addMonitor(display(1, true));
  MacSingleDisplayConfigState state;
  state.initial = {{{idOf(1)}}, {idOf(1)}};
  state.modified.topology = {{idOf(1)}};
  state.modified.original_hdr_states = {{idOf(1), HdrState::Disabled}};
  state.modified.original_primary_device = idOf(1);
  record(state);
  test::log_capture_t capture;
  EXPECT_EQ(manager().revertSettings(), RevertStatus::HdrRevertUnsupported);
  EXPECT_TRUE(capture.contains(
      Level::error, "Cannot revert macOS HDR state because HDR mutations are unsupported."));
  EXPECT_TRUE(recorded());
  EXPECT_TRUE(manager().resetPersistence());
  EXPECT_FALSE(recorded());
}

TEST_F(SettingsManagerTest, RevertRefusesAPrimaryDisplayRecord) {
  addMonitor(display(1, true));
  MacSingleDisplayConfigState state;
  state.initial = {{{idOf(1)}}, {idOf(1)}};
  state.modified.topology = {{idOf(1)}};
  state.modified.original_primary_device = idOf(1);
  record(state);
  test::log_capture_t capture;
  EXPECT_EQ(manager().revertSettings(), RevertStatus::PrimaryRevertUnsupported);
  EXPECT_TRUE(capture.contains(
      Level::error,
      "Cannot revert macOS primary display because primary mutations are unsupported in phase 2."));
}

TEST_F(SettingsManagerTest, RevertThatCannotBeRecordedIsUndone) {
  addMonitor(display(1, true));
  ASSERT_EQ(manager().applySettings(config("", Resolution{1280, 720}, std::nullopt)),
            ApplyStatus::Ok);
  store->clear_result = false;
  audio->capture();
  test::log_capture_t capture;
  EXPECT_EQ(manager().revertSettings(), RevertStatus::PersistenceClearFailed);
  EXPECT_TRUE(capture.contains(
      Level::error, "Failed to clear reverted macOS display settings! Undoing mode changes..."));
  EXPECT_EQ(modeIdOf(1), 3u) << "back to the streaming mode, matching the record that stays";
  EXPECT_TRUE(recorded());
  EXPECT_TRUE(audio->isCaptured());
}

TEST_F(SettingsManagerTest, RevertFailures) {
  addMonitor(display(1, true));
  ASSERT_EQ(manager().applySettings(config("", Resolution{1280, 720}, std::nullopt)),
            ApplyStatus::Ok);

  displays->failDisplayLists(1002);
  EXPECT_EQ(manager().revertSettings(), RevertStatus::ApiUnavailable);
  displays->failDisplayLists(0);

  displays->updateDisplay(1, [](auto& d) { d.set_mode_error = 1000; });
  test::log_capture_t capture;
  EXPECT_EQ(manager().revertSettings(), RevertStatus::ModeRevertFailed);
  EXPECT_TRUE(recorded());

  displays->updateDisplay(1, [](auto& d) { d.current_mode = 99; });
  EXPECT_EQ(manager().revertSettings(), RevertStatus::ModeRevertFailed);
  EXPECT_TRUE(
      capture.contains(Level::error, "Failed to get current macOS display modes for revert!"));

  auto state = *recorded();
  state.modified.topology = {{idOf(1)}, {idOf(1)}};
  record(state);
  MacSettingsManager fresh{device, audio, std::make_unique<MacPersistentState>(store), {}};
  // The damaged record was discarded on load, so there is nothing to revert.
  EXPECT_EQ(fresh.revertSettings(), RevertStatus::Ok);
  EXPECT_FALSE(recorded());
}

TEST_F(SettingsManagerTest, ResetForgetsWithoutTouchingDisplays) {
  addMonitor(display(1, true));
  audio->capture();
  EXPECT_TRUE(manager().resetPersistence());
  EXPECT_TRUE(audio->isCaptured()) << "no record: the audio context is left alone";

  ASSERT_EQ(manager().applySettings(config("", Resolution{1280, 720}, std::nullopt)),
            ApplyStatus::Ok);
  store->clear_result = false;
  EXPECT_FALSE(manager().resetPersistence());
  EXPECT_TRUE(audio->isCaptured());

  store->clear_result = true;
  const auto calls = displays->setModeCalls();
  EXPECT_TRUE(manager().resetPersistence());
  EXPECT_FALSE(recorded());
  EXPECT_FALSE(audio->isCaptured());
  EXPECT_EQ(displays->setModeCalls(), calls);
  EXPECT_EQ(modeIdOf(1), 3u);
}

TEST_F(SettingsManagerTest, ARestartRevertsFromTheStateFile) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("h7-restart-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "display_device.state";
  addMonitor(display(1, true));
  addMonitor(display(2));
  {
    MacSettingsManager first_run{
        device,
        audio,
        std::make_unique<MacPersistentState>(std::make_shared<FileSettingsPersistence>(path)),
        {}};
    ASSERT_EQ(first_run.applySettings(config(idOf(2), Resolution{2560, 1440}, Rational{5994, 100})),
              ApplyStatus::Ok);
    // Destruction neither reverts nor clears.
  }
  EXPECT_EQ(modeIdOf(2), 4u);
  ASSERT_TRUE(std::filesystem::exists(path));

  MacSettingsManager next_run{
      std::make_shared<MacDisplayDevice>(std::make_shared<MacApiLayer>()),
      nullptr,
      std::make_unique<MacPersistentState>(std::make_shared<FileSettingsPersistence>(path)),
      {}};
  EXPECT_EQ(next_run.revertSettings(), RevertStatus::Ok);
  EXPECT_EQ(modeIdOf(2), 1u);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(next_run.enumAvailableDevices().size(), 2u);
  EXPECT_EQ(next_run.getDisplayName(idOf(2)), "2");
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace display_device
