// The thumbnails' JPEG writer, on libjpeg. FFmpeg's MJPEG encoder writes each file into a
// buffer of its own context and frees it unwiped; libjpeg lets its memory manager's methods and
// its destination be replaced, so here every block it takes is ours to wipe.
#include "rewind/clip_thumbs_jpeg.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>

extern "C" {
#include <jpeglib.h>

#include <jerror.h>
}

#include "rewind/rewind_locked.h"

namespace clip_thumbs {
namespace {

// FFmpeg's MJPEG quantiser: the MPEG-1 intra matrix (in raster order) times q / 8, DC fixed at 8.
constexpr std::array<unsigned, 64> intra_matrix = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// libjpeg's SIMD code reads its blocks and rows aligned.
constexpr std::size_t block_align = 64;

std::size_t aligned(std::size_t n) {
  return (n + block_align - 1) / block_align * block_align;
}

// One block handed to libjpeg (small and large ones alike), behind its header.
struct block_t {
  block_t* next;
  std::size_t size; // bytes after the header
  int pool;
};
constexpr std::size_t header_bytes =
    (sizeof(block_t) + block_align - 1) / block_align * block_align;

// What one file is written with; libjpeg's callbacks find it through client_data.
struct writer_t {
  jpeg_error_mgr error{};
  std::jmp_buf jump{};
  jpeg_destination_mgr destination{};
  std::vector<std::uint8_t> out;
  block_t* blocks = nullptr;
  void (*own_free_pool)(j_common_ptr, int) = nullptr;
  void (*own_self_destruct)(j_common_ptr) = nullptr;
};

writer_t& writer_of(j_common_ptr cinfo) {
  return *static_cast<writer_t*>(cinfo->client_data);
}

[[noreturn]] void on_error(j_common_ptr cinfo) {
  std::longjmp(writer_of(cinfo).jump, 1);
}

void silent(j_common_ptr) {}

[[noreturn]] void out_of_memory(j_common_ptr cinfo) {
  cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
  (*cinfo->err->error_exit)(cinfo);
  std::abort(); // error_exit never returns
}

void* take(j_common_ptr cinfo, int pool, std::size_t size) {
  auto& writer = writer_of(cinfo);
  const std::size_t body = aligned(size);
  void* raw = size > SIZE_MAX - header_bytes - block_align
                  ? nullptr
                  : std::aligned_alloc(block_align, header_bytes + body);
  if (raw == nullptr) {
    out_of_memory(cinfo);
  }
  auto* block = static_cast<block_t*>(raw);
  block->next = writer.blocks;
  block->size = body;
  block->pool = pool;
  writer.blocks = block;
  return static_cast<std::uint8_t*>(raw) + header_bytes;
}

// Wipes and frees the blocks of one pool, or of all when pool is negative.
void give_back(writer_t& writer, int pool) {
  for (block_t** at = &writer.blocks; *at != nullptr;) {
    block_t* block = *at;
    if (pool >= 0 && block->pool != pool) {
      at = &block->next;
      continue;
    }
    *at = block->next;
    rewind_track::secure_zero(reinterpret_cast<std::uint8_t*>(block) + header_bytes, block->size);
    std::free(block);
  }
}

// Rows, with their pointers, in one block; each row starts aligned.
template <typename row_t, typename item_t>
row_t* rows(j_common_ptr cinfo, int pool, std::size_t row_bytes, JDIMENSION count) {
  const std::size_t pointers = aligned(sizeof(row_t) * count);
  const std::size_t stride = aligned(row_bytes);
  if (count != 0 && stride > (SIZE_MAX - pointers) / count) {
    out_of_memory(cinfo);
  }
  auto* bytes = static_cast<std::uint8_t*>(take(cinfo, pool, pointers + stride * count));
  auto* list = reinterpret_cast<row_t*>(bytes);
  for (JDIMENSION i = 0; i < count; ++i) {
    list[i] = reinterpret_cast<item_t*>(bytes + pointers + stride * i);
  }
  return list;
}

JSAMPARRAY alloc_sarray(j_common_ptr cinfo, int pool, JDIMENSION samples, JDIMENSION count) {
  return rows<JSAMPROW, JSAMPLE>(cinfo, pool, sizeof(JSAMPLE) * samples, count);
}

JBLOCKARRAY alloc_barray(j_common_ptr cinfo, int pool, JDIMENSION blocks, JDIMENSION count) {
  return rows<JBLOCKROW, JBLOCK>(cinfo, pool, sizeof(JBLOCK) * blocks, count);
}

void free_pool(j_common_ptr cinfo, int pool) {
  auto& writer = writer_of(cinfo);
  give_back(writer, pool);
  writer.own_free_pool(cinfo, pool);
}

void self_destruct(j_common_ptr cinfo) {
  auto& writer = writer_of(cinfo);
  give_back(writer, -1);
  writer.own_self_destruct(cinfo);
}

// Grows the file's buffer to twice its size; the old one is wiped before it goes.
bool grow(writer_t& writer) noexcept {
  try {
    std::vector<std::uint8_t> larger(std::max<std::size_t>(writer.out.size() * 2, 4096));
    std::copy(writer.out.begin(), writer.out.end(), larger.begin());
    rewind_track::secure_zero(writer.out.data(), writer.out.size());
    writer.out.swap(larger);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void start_file(j_compress_ptr cinfo) {
  auto& writer = writer_of(reinterpret_cast<j_common_ptr>(cinfo));
  cinfo->dest->next_output_byte = writer.out.data();
  cinfo->dest->free_in_buffer = writer.out.size();
}

boolean more_room(j_compress_ptr cinfo) {
  auto& writer = writer_of(reinterpret_cast<j_common_ptr>(cinfo));
  // libjpeg asks only once the whole buffer is used.
  const std::size_t used = writer.out.size();
  if (!grow(writer)) {
    out_of_memory(reinterpret_cast<j_common_ptr>(cinfo));
  }
  cinfo->dest->next_output_byte = writer.out.data() + used;
  cinfo->dest->free_in_buffer = writer.out.size() - used;
  return TRUE;
}

void end_file(j_compress_ptr cinfo) {
  auto& writer = writer_of(reinterpret_cast<j_common_ptr>(cinfo));
  writer.out.resize(writer.out.size() - cinfo->dest->free_in_buffer);
}

// Fills the rows right of the picture, up to the blocks the writer reads, from the last column.
bool pad_right(AVFrame& frame) {
  for (int plane = 0; plane < 3; ++plane) {
    const int width = plane == 0 ? frame.width : (frame.width + 1) / 2;
    const int height = plane == 0 ? frame.height : (frame.height + 1) / 2;
    const int blocks = plane == 0 ? (width + 15) / 16 * 16 : (width + 7) / 8 * 8;
    if (frame.linesize[plane] < blocks) {
      return false;
    }
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row =
          frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
      std::fill(row + width, row + blocks, row[width - 1]);
    }
  }
  return true;
}

// Writes the file; false when libjpeg gave up (its memory is then the caller's to destroy).
// Nothing here may need its destructor run: libjpeg's errors jump back into this frame.
bool compress(writer_t& writer, jpeg_compress_struct& cinfo, AVFrame& frame, int q) {
  if (setjmp(writer.jump) != 0) {
    return false;
  }
  cinfo.err = jpeg_std_error(&writer.error);
  writer.error.error_exit = on_error;
  writer.error.output_message = silent;
  cinfo.client_data = &writer;
  jpeg_create_compress(&cinfo);
  auto& mem = *cinfo.mem;
  writer.own_free_pool = mem.free_pool;
  writer.own_self_destruct = mem.self_destruct;
  mem.alloc_small = take;
  mem.alloc_large = take;
  mem.alloc_sarray = alloc_sarray;
  mem.alloc_barray = alloc_barray;
  mem.free_pool = free_pool;
  mem.self_destruct = self_destruct;
  writer.destination.init_destination = start_file;
  writer.destination.empty_output_buffer = more_room;
  writer.destination.term_destination = end_file;
  cinfo.dest = &writer.destination;

  cinfo.image_width = static_cast<JDIMENSION>(frame.width);
  cinfo.image_height = static_cast<JDIMENSION>(frame.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  cinfo.raw_data_in = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.optimize_coding = FALSE; // one pass: no virtual arrays outside the blocks above
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  for (int c = 0; c < 3; ++c) {
    if (c > 0) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.comp_info[c].quant_tbl_no = 0;
  }
  unsigned table[64];
  table[0] = 8;
  for (std::size_t i = 1; i < 64; ++i) {
    table[i] = std::max(1u, intra_matrix[i] * static_cast<unsigned>(q) >> 3);
  }
  jpeg_add_quant_table(&cinfo, 0, table, 100, TRUE);

  jpeg_start_compress(&cinfo, TRUE);
  const int chroma_height = (frame.height + 1) / 2;
  JSAMPROW luma[16];
  JSAMPROW blue[8];
  JSAMPROW red[8];
  JSAMPARRAY planes[3] = {luma, blue, red};
  for (int y = 0; y < frame.height; y += 16) {
    // Rows past the bottom repeat the last one.
    for (int i = 0; i < 16; ++i) {
      const int row = std::min(y + i, frame.height - 1);
      luma[i] = frame.data[0] + static_cast<std::ptrdiff_t>(row) * frame.linesize[0];
    }
    for (int i = 0; i < 8; ++i) {
      const int row = std::min(y / 2 + i, chroma_height - 1);
      blue[i] = frame.data[1] + static_cast<std::ptrdiff_t>(row) * frame.linesize[1];
      red[i] = frame.data[2] + static_cast<std::ptrdiff_t>(row) * frame.linesize[2];
    }
    if (jpeg_write_raw_data(&cinfo, planes, 16) != 16) {
      return false;
    }
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

} // namespace

std::optional<std::vector<std::uint8_t>> encode_jpeg(AVFrame& frame, int q) {
  if (frame.format != AV_PIX_FMT_YUVJ420P || frame.width < 1 || frame.height < 1 || q < 1 ||
      q > 255 || !pad_right(frame)) {
    return std::nullopt;
  }
  writer_t writer;
  try {
    writer.out.resize(static_cast<std::size_t>(frame.width) * frame.height / 2 + 65536);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  jpeg_compress_struct cinfo{};
  const bool written = compress(writer, cinfo, frame, q);
  // Wipes and frees every block libjpeg still holds; nothing when it was never made.
  jpeg_destroy_compress(&cinfo);
  if (!written) {
    rewind_track::secure_zero(writer.out.data(), writer.out.size());
    return std::nullopt;
  }
  return std::move(writer.out);
}

} // namespace clip_thumbs
