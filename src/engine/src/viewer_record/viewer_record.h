#pragma once
// One browser viewer as the manager holds it: the record of its guest, its media, its input
// and its supervision, each a part with its own locks and threads (see each part's header).
// Held through shared references; the manager's table, the threads and the callbacks hold it
// or a weak reference. Code that needs one part only takes or includes that part.

#include "viewer_record/viewer_guest_record.h"
#include "viewer_record/viewer_input_part.h"
#include "viewer_record/viewer_media_part.h"
#include "viewer_record/viewer_supervision_part.h"

namespace webrtc_viewer {

struct viewer_t {
  viewer_t() = default;
  // Ends what reaches into the other parts first: the cursor samples, the media and feedback
  // threads, the coach membership, then the path probe.
  ~viewer_t();
  viewer_t(const viewer_t&) = delete;
  viewer_t& operator=(const viewer_t&) = delete;

  // Destroyed in the reverse order, after the destructor has stopped every thread.
  guest_record_t guest;
  media_part_t media;
  input_part_t input;
  supervision_part_t supervision;
};

} // namespace webrtc_viewer
