#pragma once
// The floor of a renderer's present on the GL under the Metal and QuartzCore stand-ins, which
// the players' renderers are measured against: on the stand-ins' GL worker, the picture's
// planes uploaded into textures of their own, one pass of the renderer's own pipeline program
// over the window with its uniform blocks, and the swap; for a renderer that waits for its
// command buffer, also the wait until the GL has done all of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class CAMetalLayer;

namespace bench {

struct gl_plane_t {
  const void* pixels = nullptr;
  std::size_t pitch = 0; // bytes a row
  int width = 0;
  int height = 0;
  int channels = 1; // bytes a texel: 1 (red) or 2 (red and green)
};

// A uniform block at its binding point: the stand-in puts a pipeline's vertex bytes at their
// index and its fragment bytes at 8 and on.
using gl_block_t = std::pair<unsigned, std::vector<std::uint8_t>>;

class gl_floor_t {
public:
  gl_floor_t(CAMetalLayer& layer, int width, int height, std::vector<gl_plane_t> planes,
             std::vector<gl_block_t> blocks);
  ~gl_floor_t();
  gl_floor_t(const gl_floor_t&) = delete;
  gl_floor_t& operator=(const gl_floor_t&) = delete;

  // One present with the program, the planes at texture units 0 and on.
  void present(unsigned program, bool wait_for_completion);

private:
  struct impl_t;
  std::unique_ptr<impl_t> impl_;
};

} // namespace bench
