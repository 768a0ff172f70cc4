// The default output unit stand-in against a private PulseAudio server: component lookup,
// property checks, the render callback driven by a real playback stream, and start and stop.

#include <AudioToolbox/AudioUnit.h>

#include "pulse_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr AudioComponentDescription kDefaultOutput{kAudioUnitType_Output,
                                                   kAudioUnitSubType_DefaultOutput,
                                                   kAudioUnitManufacturer_Apple, 0, 0};

AudioStreamBasicDescription float_format(UInt32 channels) {
  return {48000.0, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
          4 * channels, 1, 4 * channels, channels, 32, 0};
}

struct unit_t {
  unit_t() {
    AudioComponent c = AudioComponentFindNext(nullptr, &kDefaultOutput);
    if (c) {
      AudioComponentInstanceNew(c, &unit);
    }
  }
  ~unit_t() {
    if (unit) {
      AudioOutputUnitStop(unit);
      AudioUnitUninitialize(unit);
      AudioComponentInstanceDispose(unit);
    }
  }
  AudioUnit unit = nullptr;
};

struct two_channel_layout_t {
  AudioChannelLayout head{kAudioChannelLayoutTag_UseChannelDescriptions, 0, 2, {}};
  AudioChannelDescription second{};
};

TEST(macsim_output_unit, LookupNeedsTheDefaultOutputAndAServer) {
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  AudioComponent found = AudioComponentFindNext(nullptr, &kDefaultOutput);
  EXPECT_NE(found, nullptr);
  EXPECT_EQ(AudioComponentFindNext(found, &kDefaultOutput), nullptr);
  AudioComponentDescription other = kDefaultOutput;
  other.componentSubType = macsim_ca_code("ahal");
  EXPECT_EQ(AudioComponentFindNext(nullptr, &other), nullptr);
  ::setenv("PULSE_SERVER", "unix:/nonexistent/kestrove-test/native", 1);
  EXPECT_EQ(AudioComponentFindNext(nullptr, &kDefaultOutput), nullptr);
}

TEST(macsim_output_unit, PropertiesAreChecked) {
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  unit_t u;
  ASSERT_NE(u.unit, nullptr);

  struct format_case_t {
    const char* name;
    AudioStreamBasicDescription format;
    OSStatus expected;
  };
  auto with = [](auto change) {
    auto f = float_format(2);
    change(f);
    return f;
  };
  const format_case_t formats[] = {
      {"stereo float", float_format(2), 0},
      {"eight channels", float_format(8), 0},
      {"nine channels", float_format(9), kAudioUnitErr_FormatNotSupported},
      {"no channels", float_format(0), kAudioUnitErr_FormatNotSupported},
      {"integer samples", with([](auto& f) { f.mFormatFlags = kAudioFormatFlagIsPacked; }),
       kAudioUnitErr_FormatNotSupported},
      {"planar", with([](auto& f) { f.mFormatFlags |= kAudioFormatFlagIsNonInterleaved; }),
       kAudioUnitErr_FormatNotSupported},
      {"16-bit", with([](auto& f) { f.mBitsPerChannel = 16; }), kAudioUnitErr_FormatNotSupported},
      {"frame size wrong", with([](auto& f) { f.mBytesPerFrame = 4; }),
       kAudioUnitErr_FormatNotSupported},
      {"no rate", with([](auto& f) { f.mSampleRate = 0; }), kAudioUnitErr_FormatNotSupported},
  };
  for (const auto& c : formats) {
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                                   0, &c.format, sizeof c.format),
              c.expected)
        << c.name;
  }
  const auto stereo = float_format(2);
  EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
                                 0, &stereo, sizeof stereo),
            kAudioUnitErr_InvalidScope);
  ASSERT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                                 0, &stereo, sizeof stereo),
            0);

  struct layout_case_t {
    const char* name;
    AudioChannelLabel first, second;
    UInt32 count;
    OSStatus expected;
  } layouts[] = {
      {"left and right", kAudioChannelLabel_Left, kAudioChannelLabel_Right, 2, 0},
      {"one label twice", kAudioChannelLabel_Left, kAudioChannelLabel_Left, 2,
       kAudioUnitErr_InvalidPropertyValue},
      {"unknown label", kAudioChannelLabel_Left, 99, 2, kAudioUnitErr_InvalidPropertyValue},
      {"count differs from the format", kAudioChannelLabel_Left, kAudioChannelLabel_Right, 1,
       kAudioUnitErr_InvalidPropertyValue},
  };
  for (const auto& c : layouts) {
    two_channel_layout_t layout;
    layout.head.mNumberChannelDescriptions = c.count;
    layout.head.mChannelDescriptions[0].mChannelLabel = c.first;
    layout.second.mChannelLabel = c.second;
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_AudioChannelLayout,
                                   kAudioUnitScope_Input, 0, &layout, sizeof layout),
              c.expected)
        << c.name;
  }

  for (const auto& [frames, expected] : {std::pair<UInt32, OSStatus>{14, kAudioUnitErr_InvalidPropertyValue},
                                         {4097, kAudioUnitErr_InvalidPropertyValue},
                                         {256, 0}}) {
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioDevicePropertyBufferFrameSize,
                                   kAudioUnitScope_Global, 0, &frames, sizeof frames),
              expected)
        << frames;
  }
  UInt32 frames = 0;
  UInt32 size = sizeof frames;
  EXPECT_EQ(AudioUnitGetProperty(u.unit, kAudioDevicePropertyBufferFrameSize,
                                 kAudioUnitScope_Global, 0, &frames, &size),
            0);
  EXPECT_EQ(frames, 256u);
}

struct render_record_t {
  std::atomic<int> calls{0};
  std::atomic<UInt32> frames{0};
  std::atomic<std::uint64_t> last_host_time{0};
  std::atomic<bool> host_time_went_back{false};
};

OSStatus record_render(void* context, AudioUnitRenderActionFlags*, const AudioTimeStamp* stamp,
                       UInt32, UInt32 frames, AudioBufferList* data) {
  auto* r = static_cast<render_record_t*>(context);
  if (stamp->mHostTime < r->last_host_time.exchange(stamp->mHostTime)) {
    r->host_time_went_back = true;
  }
  r->frames = frames;
  if (data->mBuffers[0].mDataByteSize != frames * 8) {
    r->frames = 0;
  }
  ++r->calls;
  return 0;
}

TEST(macsim_output_unit, APlaybackStreamDrivesTheRenderCallback) {
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  unit_t u;
  ASSERT_NE(u.unit, nullptr);
  render_record_t record;
  const AURenderCallbackStruct callback{&record_render, &record};
  ASSERT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_SetRenderCallback,
                                 kAudioUnitScope_Input, 0, &callback, sizeof callback),
            0);
  const UInt32 period = 240;
  ASSERT_EQ(AudioUnitSetProperty(u.unit, kAudioDevicePropertyBufferFrameSize,
                                 kAudioUnitScope_Global, 0, &period, sizeof period),
            0);
  EXPECT_EQ(AudioOutputUnitStart(u.unit), kAudioUnitErr_Uninitialized);
  ASSERT_EQ(AudioUnitInitialize(u.unit), 0);
  ASSERT_EQ(AudioOutputUnitStart(u.unit), 0);
  const auto stereo = float_format(2);
  EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                                 0, &stereo, sizeof stereo),
            kAudioUnitErr_CannotDoInCurrentContext);
  // An idle null sink may finish its current long sleep first (up to 2 s) before it takes
  // the stream's short periods.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (record.calls.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  const int before = record.calls.load();
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(AudioOutputUnitStop(u.unit), 0);
  const int calls = record.calls.load();
  // A second of 5 ms periods; the server may batch some of them on a busy machine.
  EXPECT_GT(calls - before, 20) << before;
  EXPECT_GT(record.frames.load(), 0u);
  EXPECT_FALSE(record.host_time_went_back.load());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(record.calls.load(), calls); // stopped means no more callbacks
}

TEST(macsim_output_unit, OnlyTheDefaultOutputDeviceCanBeWatched) {
  const AudioObjectPropertyAddress rate{kAudioDevicePropertyNominalSampleRate,
                                        kAudioObjectPropertyScopeGlobal, 0};
  auto block = std::make_shared<const std::function<void(UInt32, const AudioObjectPropertyAddress*)>>(
      [](UInt32, const AudioObjectPropertyAddress*) {});
  EXPECT_EQ(AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &rate, nullptr, block),
            kAudioHardwareUnknownPropertyError);
  const AudioObjectPropertyAddress out{kAudioHardwarePropertyDefaultOutputDevice,
                                       kAudioObjectPropertyScopeGlobal, 0};
  EXPECT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &out, nullptr, block),
            kAudioHardwareIllegalOperationError);
}

} // namespace
