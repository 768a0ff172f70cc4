// The audio input queue's argument and buffer rules, without a sound server; recording
// itself is covered by the microphone capture tests.

#include "AudioToolbox/AudioQueue.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

AudioStreamBasicDescription mono16() {
  AudioStreamBasicDescription f{};
  f.mSampleRate = 48000;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked;
  f.mBytesPerPacket = f.mBytesPerFrame = 2;
  f.mFramesPerPacket = 1;
  f.mChannelsPerFrame = 1;
  f.mBitsPerChannel = 16;
  return f;
}

void ignore(void*, AudioQueueRef, AudioQueueBufferRef, const AudioTimeStamp*, UInt32,
            const AudioStreamPacketDescription*) {}

TEST(MacsimAudioQueue, FormatsOutsideSixteenBitOrFloatPcmAreRefused) {
  AudioQueueRef q = nullptr;
  auto bad = mono16();
  bad.mBitsPerChannel = 24;
  EXPECT_EQ(AudioQueueNewInput(&bad, &ignore, nullptr, nullptr, nullptr, 0, &q),
            kAudioFormatUnsupportedDataFormatError);
  bad = mono16();
  bad.mChannelsPerFrame = 0;
  EXPECT_EQ(AudioQueueNewInput(&bad, &ignore, nullptr, nullptr, nullptr, 0, &q),
            kAudioFormatUnsupportedDataFormatError);
  bad = mono16();
  bad.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
  EXPECT_EQ(AudioQueueNewInput(&bad, &ignore, nullptr, nullptr, nullptr, 0, &q),
            kAudioFormatUnsupportedDataFormatError);
  auto f = mono16();
  EXPECT_EQ(AudioQueueNewInput(&f, nullptr, nullptr, nullptr, nullptr, 0, &q), kAudio_ParamError);
  EXPECT_EQ(AudioQueueNewInput(&f, &ignore, nullptr, nullptr, nullptr, 1, &q), kAudio_ParamError);
  auto stereo_float = mono16();
  stereo_float.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
  stereo_float.mBitsPerChannel = 32;
  stereo_float.mChannelsPerFrame = 2;
  stereo_float.mBytesPerFrame = stereo_float.mBytesPerPacket = 8;
  ASSERT_EQ(AudioQueueNewInput(&stereo_float, &ignore, nullptr, nullptr, nullptr, 0, &q), 0);
  EXPECT_EQ(AudioQueueDispose(q, true), 0);
}

TEST(MacsimAudioQueue, BuffersPropertiesAndDevices) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/kestrove-test/native", 1);
  auto f = mono16();
  AudioQueueRef q = nullptr, other = nullptr;
  ASSERT_EQ(AudioQueueNewInput(&f, &ignore, nullptr, nullptr, nullptr, 0, &q), 0);
  ASSERT_EQ(AudioQueueNewInput(&f, &ignore, nullptr, nullptr, nullptr, 0, &other), 0);
  AudioQueueBufferRef b = nullptr, foreign = nullptr;
  ASSERT_EQ(AudioQueueAllocateBuffer(q, 960, &b), 0);
  EXPECT_EQ(b->mAudioDataBytesCapacity, 960u);
  ASSERT_EQ(AudioQueueAllocateBuffer(other, 960, &foreign), 0);
  EXPECT_EQ(AudioQueueAllocateBuffer(q, 0, &b), kAudio_ParamError);
  EXPECT_EQ(AudioQueueEnqueueBuffer(q, b, 0, nullptr), 0);
  EXPECT_EQ(AudioQueueEnqueueBuffer(q, b, 0, nullptr), kAudioQueueErr_BufferInQueue);
  EXPECT_EQ(AudioQueueEnqueueBuffer(q, foreign, 0, nullptr), kAudioQueueErr_InvalidBuffer);

  AudioChannelLayout layout{};
  layout.mChannelLayoutTag = kAudioChannelLayoutTag_Mono;
  EXPECT_EQ(AudioQueueSetProperty(q, kAudioQueueProperty_ChannelLayout, &layout, sizeof layout), 0);
  layout.mChannelLayoutTag = kAudioChannelLayoutTag_Stereo;
  EXPECT_EQ(AudioQueueSetProperty(q, kAudioQueueProperty_ChannelLayout, &layout, sizeof layout),
            kAudioQueueErr_InvalidPropertyValue);
  CFStringRef uid = CFStringCreateWithCString(nullptr, "nowhere", kCFStringEncodingUTF8);
  EXPECT_EQ(AudioQueueSetProperty(q, kAudioQueueProperty_CurrentDevice, &uid, sizeof uid),
            kAudioQueueErr_InvalidDevice);
  EXPECT_EQ(AudioQueueSetProperty(q, kAudioQueueProperty_CurrentDevice, &uid, 1),
            kAudioQueueErr_InvalidPropertySize);
  CFRelease(uid);
  EXPECT_EQ(AudioQueueStart(q, nullptr), kAudioQueueErr_CannotStart); // no server to record
  EXPECT_EQ(AudioQueueDispose(q, true), 0);
  EXPECT_EQ(AudioQueueDispose(other, true), 0);
  ::unsetenv("PULSE_SERVER");
}

} // namespace
