// A clip's MP4 sent as a streamed reply: one slice at a time copied from the clip's locked
// memory into locked memory of the reply's own, and wiped as soon as it is on its way out, so
// no more than a slice of recorded media is ever out of the clip at once.
#include <algorithm>
#include <memory>

#include "core/logging.h"
#include "rewind/rewind_locked.h"
#include "rewind_service/rewind_clip_export.h"

namespace rewind_track {
namespace {

class clip_sender_t : public std::enable_shared_from_this<clip_sender_t> {
public:
  clip_sender_t(clip_range_t range, secure_buffer_t slice, std::size_t slice_bytes)
      : range_{std::move(range)}, slice_{std::move(slice)},
        slice_bytes_{slice_bytes}, next_{range_.first} {}

  void start(http_server::body_writer_ptr writer) {
    writer_ = std::move(writer);
    send_next();
  }

private:
  void send_next() {
    const std::uint64_t left = range_.last + 1 - next_;
    if (left == 0 || !writer_) {
      return;
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, slice_bytes_));
    const std::span<std::uint8_t> slice{slice_.data, n};
    if (!range_.read(next_, slice)) {
      TF_LOG(info) << "Rewind: a clip download was cut short; the clip's memory is gone";
      writer_->abort();
      return;
    }
    next_ += n;
    writer_->write(slice, [self = shared_from_this(), slice](bool ok) {
      secure_zero(slice.data(), slice.size());
      if (ok) {
        self->send_next();
      }
    });
  }

  clip_range_t range_;
  secure_buffer_t slice_;
  std::size_t slice_bytes_;
  std::uint64_t next_;
  http_server::body_writer_ptr writer_;
};

} // namespace

void send_clip_range(const http_server::response_ptr& response, clip_range_t range,
                     http_server::fields_t headers, http_server::fields_t unsatisfiable_headers) {
  if (!range.satisfiable || !range.read || range.last < range.first || range.last >= range.total) {
    unsatisfiable_headers.insert(unsatisfiable_headers.begin(),
                                 {"Content-Range", "bytes */" + std::to_string(range.total)});
    response->write(416, {}, std::move(unsatisfiable_headers), false);
    return;
  }
  const std::uint64_t length = range.last - range.first + 1;
  const auto slice_bytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(length, clip_slice_bytes));
  secure_buffer_t slice;
  if (!slice.reserve(round_to_page(slice_bytes))) {
    TF_LOG(warning) << "Rewind: no locked memory to send a clip from";
    response->write(503, {}, std::move(unsatisfiable_headers), false);
    return;
  }
  if (range.partial) {
    headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                              std::to_string(range.last) + "/" +
                                              std::to_string(range.total));
  }
  const unsigned status = range.partial ? 206 : 200;
  auto sender = std::make_shared<clip_sender_t>(std::move(range), std::move(slice), slice_bytes);
  sender->start(response->stream(status, length, std::move(headers), false));
}

} // namespace rewind_track
