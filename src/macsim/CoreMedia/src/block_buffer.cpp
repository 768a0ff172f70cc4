#include <CoreFoundation/macsim_object.h>
#include <CoreMedia/CoreMedia.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace macsim::cm {
namespace {
CFTypeID block_buffer_type() {
  static const CFTypeID id = macsim::cf::registerTypeId();
  return id;
}
} // namespace

class block_buffer_t : public macsim::cf::object_t {
public:
  block_buffer_t() : object_t{block_buffer_type()} {}
  // One memory block's data: a copy, or the caller's own bytes when the block was handed
  // over with kCFAllocatorNull (they must outlive the buffer, as on the Mac).
  struct piece_t {
    std::vector<char> owned;
    char* external = nullptr;
    std::size_t external_size = 0;
    char* data() { return external ? external : owned.data(); }
    const char* data() const { return external ? external : owned.data(); }
    std::size_t size() const { return external ? external_size : owned.size(); }
  };
  // Together the pieces form the buffer's bytes.
  std::vector<piece_t> pieces;

  std::size_t length() const {
    std::size_t total = 0;
    for (const auto& piece : pieces) {
      total += piece.size();
    }
    return total;
  }
};

} // namespace macsim::cm

using macsim::cm::block_buffer_t;

namespace {
OSStatus append(block_buffer_t& buffer, void* memory_block, std::size_t block_length,
                CFAllocatorRef block_allocator, std::size_t offset_to_data,
                std::size_t data_length) {
  if (offset_to_data > block_length || data_length > block_length - offset_to_data) {
    return kCMBlockBufferBadLengthParameterErr;
  }
  block_buffer_t::piece_t piece;
  if (memory_block != nullptr && block_allocator == kCFAllocatorNull) {
    piece.external = static_cast<char*>(memory_block) + offset_to_data;
    piece.external_size = data_length;
  } else {
    piece.owned.assign(data_length, 0);
    if (memory_block != nullptr && data_length > 0) {
      std::memcpy(piece.owned.data(), static_cast<const char*>(memory_block) + offset_to_data,
                  data_length);
    }
  }
  buffer.pieces.push_back(std::move(piece));
  return kCMBlockBufferNoErr;
}
} // namespace

CFTypeID CMBlockBufferGetTypeID() {
  return macsim::cm::block_buffer_type();
}

OSStatus CMBlockBufferCreateEmpty(CFAllocatorRef, std::uint32_t, CMBlockBufferFlags,
                                  CMBlockBufferRef* buffer_out) {
  if (buffer_out == nullptr) {
    return kCMBlockBufferBadPointerParameterErr;
  }
  *buffer_out = new block_buffer_t;
  return kCMBlockBufferNoErr;
}

OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef, void* memory_block,
                                            std::size_t block_length,
                                            CFAllocatorRef block_allocator, const void*,
                                            std::size_t offset_to_data, std::size_t data_length,
                                            CMBlockBufferFlags, CMBlockBufferRef* buffer_out) {
  if (buffer_out == nullptr) {
    return kCMBlockBufferBadPointerParameterErr;
  }
  auto buffer = std::make_unique<block_buffer_t>();
  const OSStatus status =
      append(*buffer, memory_block, block_length, block_allocator, offset_to_data, data_length);
  if (status != kCMBlockBufferNoErr) {
    *buffer_out = nullptr;
    return status;
  }
  *buffer_out = buffer.release();
  return kCMBlockBufferNoErr;
}

OSStatus CMBlockBufferAppendMemoryBlock(CMBlockBufferRef buffer, void* memory_block,
                                        std::size_t block_length, CFAllocatorRef block_allocator,
                                        const void*, std::size_t offset_to_data,
                                        std::size_t data_length, CMBlockBufferFlags) {
  if (buffer == nullptr) {
    return kCMBlockBufferBadPointerParameterErr;
  }
  return append(*buffer, memory_block, block_length, block_allocator, offset_to_data,
                data_length);
}

std::size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer) {
  return buffer ? buffer->length() : 0;
}

OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef buffer, std::size_t offset,
                                     std::size_t* length_at_offset, std::size_t* total_length,
                                     char** data_pointer) {
  if (buffer == nullptr) {
    return kCMBlockBufferBadPointerParameterErr;
  }
  const std::size_t total = buffer->length();
  if (total == 0) {
    return kCMBlockBufferEmptyBBufErr;
  }
  if (offset >= total) {
    return kCMBlockBufferBadOffsetParameterErr;
  }
  std::size_t skipped = 0;
  for (auto& piece : buffer->pieces) {
    if (offset < skipped + piece.size()) {
      if (length_at_offset) {
        *length_at_offset = skipped + piece.size() - offset;
      }
      if (total_length) {
        *total_length = total;
      }
      if (data_pointer) {
        *data_pointer = piece.data() + (offset - skipped);
      }
      return kCMBlockBufferNoErr;
    }
    skipped += piece.size();
  }
  return kCMBlockBufferBadOffsetParameterErr;
}

Boolean CMBlockBufferIsRangeContiguous(CMBlockBufferRef buffer, std::size_t offset,
                                       std::size_t length) {
  if (buffer == nullptr) {
    return false;
  }
  const std::size_t total = buffer->length();
  if (length == 0) {
    length = total - std::min(offset, total);
  }
  std::size_t at_offset = 0;
  if (CMBlockBufferGetDataPointer(buffer, offset, &at_offset, nullptr, nullptr) !=
      kCMBlockBufferNoErr) {
    return false;
  }
  return length <= at_offset;
}

OSStatus CMBlockBufferCopyDataBytes(CMBlockBufferRef buffer, std::size_t offset, std::size_t length,
                                    void* destination) {
  if (buffer == nullptr || destination == nullptr) {
    return kCMBlockBufferBadPointerParameterErr;
  }
  const std::size_t total = buffer->length();
  if (offset > total || length > total - offset) {
    return kCMBlockBufferBadLengthParameterErr;
  }
  auto* out = static_cast<char*>(destination);
  std::size_t skipped = 0;
  for (const auto& piece : buffer->pieces) {
    const std::size_t begin = std::max(offset, skipped);
    const std::size_t end = std::min(offset + length, skipped + piece.size());
    if (begin < end) {
      std::memcpy(out + (begin - offset), piece.data() + (begin - skipped), end - begin);
    }
    skipped += piece.size();
  }
  return kCMBlockBufferNoErr;
}

OSStatus CMBlockBufferReplaceDataBytes(const void* source, CMBlockBufferRef buffer,
                                       std::size_t offset, std::size_t length) {
  if (buffer == nullptr || source == nullptr) {
    return kCMBlockBufferBadPointerParameterErr;
  }
  const std::size_t total = buffer->length();
  if (offset > total || length > total - offset) {
    return kCMBlockBufferBadLengthParameterErr;
  }
  const auto* in = static_cast<const char*>(source);
  std::size_t skipped = 0;
  for (auto& piece : buffer->pieces) {
    const std::size_t begin = std::max(offset, skipped);
    const std::size_t end = std::min(offset + length, skipped + piece.size());
    if (begin < end) {
      std::memcpy(piece.data() + (begin - skipped), in + (begin - offset), end - begin);
    }
    skipped += piece.size();
  }
  return kCMBlockBufferNoErr;
}
