#include <CoreFoundation/macsim_object.h>
#include <CoreMedia/CoreMedia.h>

#include <memory>
#include <time.h>
#include <mutex>

namespace macsim::cm {
namespace {
CFTypeID sample_buffer_type() {
  static const CFTypeID id = macsim::cf::registerTypeId();
  return id;
}
} // namespace

class sample_buffer_t : public macsim::cf::object_t {
public:
  sample_buffer_t() : object_t{sample_buffer_type()} {}
  ~sample_buffer_t() override {
    if (data) {
      CFRelease(data);
    }
    if (format) {
      CFRelease(format);
    }
    if (attachments) {
      CFRelease(attachments);
    }
    if (image) {
      CFRelease(image);
    }
  }
  CMBlockBufferRef data = nullptr;
  CVImageBufferRef image = nullptr;
  CMFormatDescriptionRef format = nullptr;
  CMSampleTimingInfo timing{kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid};
  std::mutex mutex;
  CFArrayRef attachments = nullptr;
};

} // namespace macsim::cm

using macsim::cm::sample_buffer_t;

CFTypeID CMSampleBufferGetTypeID() {
  return macsim::cm::sample_buffer_type();
}

OSStatus CMSampleBufferCreateReady(CFAllocatorRef, CMBlockBufferRef data_buffer,
                                   CMFormatDescriptionRef format_description,
                                   CMItemCount num_samples, CMItemCount num_timing_entries,
                                   const CMSampleTimingInfo* timing, CMItemCount,
                                   const std::size_t*, CMSampleBufferRef* sample_out) {
  if (sample_out == nullptr || num_samples != 1) {
    return kCMSampleBufferError_RequiredParameterMissing;
  }
  auto sample = std::make_unique<sample_buffer_t>();
  if (data_buffer) {
    CFRetain(data_buffer);
    sample->data = data_buffer;
  }
  if (format_description) {
    CFRetain(format_description);
    sample->format = format_description;
  }
  if (num_timing_entries > 0 && timing != nullptr) {
    sample->timing = timing[0];
  }
  *sample_out = sample.release();
  return noErr;
}

OSStatus CMSampleBufferCreateReadyWithImageBuffer(CFAllocatorRef, CVImageBufferRef image_buffer,
                                                  CMVideoFormatDescriptionRef format_description,
                                                  const CMSampleTimingInfo* sample_timing,
                                                  CMSampleBufferRef* sample_out) {
  if (sample_out == nullptr || image_buffer == nullptr || format_description == nullptr ||
      sample_timing == nullptr) {
    return kCMSampleBufferError_RequiredParameterMissing;
  }
  *sample_out = nullptr;
  if (!CMVideoFormatDescriptionMatchesImageBuffer(format_description, image_buffer)) {
    return kCMSampleBufferError_InvalidMediaFormat;
  }
  auto sample = std::make_unique<sample_buffer_t>();
  CFRetain(image_buffer);
  sample->image = image_buffer;
  CFRetain(format_description);
  sample->format = format_description;
  sample->timing = *sample_timing;
  *sample_out = sample.release();
  return noErr;
}

CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sample) {
  return sample ? sample->image : nullptr;
}

CMTime CMSampleBufferGetDuration(CMSampleBufferRef sample) {
  return sample ? sample->timing.duration : kCMTimeInvalid;
}

CMTime CMSampleBufferGetDecodeTimeStamp(CMSampleBufferRef sample) {
  return sample ? sample->timing.decodeTimeStamp : kCMTimeInvalid;
}

CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef sample) {
  return sample ? sample->format : nullptr;
}

CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef sample) {
  return sample ? sample->data : nullptr;
}

CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sample) {
  return sample ? sample->timing.presentationTimeStamp : kCMTimeInvalid;
}

CFArrayRef CMSampleBufferGetSampleAttachmentsArray(CMSampleBufferRef sample,
                                                   Boolean create_if_necessary) {
  if (sample == nullptr) {
    return nullptr;
  }
  std::lock_guard lock{sample->mutex};
  if (!sample->attachments && create_if_necessary) {
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const void* values[] = {dictionary};
    sample->attachments = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
    CFRelease(dictionary);
  }
  return sample->attachments;
}

const CFStringRef kCMSampleAttachmentKey_NotSync = CFSTR("NotSync");
const CFStringRef kCMSampleAttachmentKey_DependsOnOthers = CFSTR("DependsOnOthers");

namespace macsim::cm {
class clock_t {};
} // namespace macsim::cm

CMClockRef CMClockGetHostTimeClock() {
  static const macsim::cm::clock_t host;
  return &host;
}

CMTime CMClockGetTime(CMClockRef clock) {
  if (clock == nullptr) {
    return kCMTimeInvalid;
  }
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return CMTimeMake(static_cast<CMTimeValue>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec, 1'000'000'000);
}
