#pragma once
// One built-in 1280x720 key frame per video format, used for nothing but the decoder's test
// decode when it tries a decoder and renderer pair.

#include <cstddef>

struct TestFrame {
  int videoFormat;
  const unsigned char* data;
  std::size_t size;
};

extern const TestFrame kTestFrames[];
extern const int kTestFrameCount;

// The frame for one video format bit, or null when there is none.
inline const TestFrame* findTestFrame(int videoFormat)
{
  for (int i = 0; i < kTestFrameCount; i++) {
    if (kTestFrames[i].videoFormat == videoFormat) {
      return &kTestFrames[i];
    }
  }
  return nullptr;
}
