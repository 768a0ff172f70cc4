#pragma once
// Stand-in for CoreVideo's display link: a thread of its own that calls the output callback
// once a refresh of its display, at the refresh rate of the display's current mode in the
// display system (60 Hz for a mode that reports none), with the host times of now and of the
// next refresh. Host times are nanoseconds of the raw monotonic clock (CMClockGetHostTimeClock,
// CACurrentMediaTime). A link is a CoreFoundation-style object; its last release stops it.

#include <CoreVideo/CoreVideo.h>
#include <QuartzDisplayServices/QuartzDisplayServices.h>

#include <cstdint>

namespace macsim::cv {
class display_link_t;
} // namespace macsim::cv

using CVDisplayLinkRef = macsim::cv::display_link_t*;

inline constexpr CVReturn kCVReturnInvalidDisplay = -6670;
inline constexpr CVReturn kCVReturnDisplayLinkAlreadyRunning = -6671;
inline constexpr CVReturn kCVReturnDisplayLinkNotRunning = -6672;
inline constexpr CVReturn kCVReturnDisplayLinkCallbacksNotSet = -6673;

inline constexpr std::uint64_t kCVTimeStampVideoTimeValid = 1u << 0;
inline constexpr std::uint64_t kCVTimeStampHostTimeValid = 1u << 1;
inline constexpr std::uint64_t kCVTimeStampVideoRefreshPeriodValid = 1u << 4;

struct CVTimeStamp {
  std::uint32_t version = 0;
  std::int32_t videoTimeScale = 0; // units of videoTime a second
  std::int64_t videoTime = 0;
  std::uint64_t hostTime = 0;
  double rateScalar = 1.0;
  std::int64_t videoRefreshPeriod = 0; // in videoTime units
  std::uint64_t flags = 0;
  std::uint64_t reserved = 0;
};

using CVDisplayLinkOutputCallback = CVReturn (*)(CVDisplayLinkRef link, const CVTimeStamp* now,
                                                 const CVTimeStamp* output_time,
                                                 CVOptionFlags flags_in, CVOptionFlags* flags_out,
                                                 void* context);

// kCVReturnInvalidDisplay for a display that is not active, or with no active display at all
// (a link for all of them follows the main one).
CVReturn CVDisplayLinkCreateWithCGDisplay(CGDirectDisplayID display, CVDisplayLinkRef* link_out);
CVReturn CVDisplayLinkCreateWithActiveCGDisplays(CVDisplayLinkRef* link_out);
CVDisplayLinkRef CVDisplayLinkRetain(CVDisplayLinkRef link);
void CVDisplayLinkRelease(CVDisplayLinkRef link);

// kCVReturnInvalidArgument for a null link.
CVReturn CVDisplayLinkSetOutputCallback(CVDisplayLinkRef link, CVDisplayLinkOutputCallback callback,
                                        void* context);
// kCVReturnDisplayLinkCallbacksNotSet without a callback, kCVReturnDisplayLinkAlreadyRunning
// when it runs. Once Stop returns, the callback is not running and is not called again.
CVReturn CVDisplayLinkStart(CVDisplayLinkRef link);
CVReturn CVDisplayLinkStop(CVDisplayLinkRef link);
Boolean CVDisplayLinkIsRunning(CVDisplayLinkRef link);
CGDirectDisplayID CVDisplayLinkGetCurrentCGDisplay(CVDisplayLinkRef link);
// Seconds between two refreshes; 0 for a null link.
double CVDisplayLinkGetActualOutputVideoRefreshPeriod(CVDisplayLinkRef link);
