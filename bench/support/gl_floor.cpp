#include "gl_floor.h"

#include <Metal/macsim_gl_worker.h>
#include <QuartzCore/QuartzCore.h>
#include <epoxy/gl.h>

namespace bench {

struct gl_floor_t::impl_t {
  std::shared_ptr<macsim::mtl::worker_t> worker;
  void* window = nullptr;
  int width = 0;
  int height = 0;
  std::vector<gl_plane_t> planes;
  std::vector<gl_block_t> blocks;
  std::vector<GLuint> textures;
  std::vector<GLuint> buffers;
  // What the window's back buffer is drawn as: the stand-in's own way to the window.
  std::shared_ptr<macsim::mtl::window_content_t> target =
      std::make_shared<macsim::mtl::window_content_t>();
};

namespace {

GLenum format_of(const gl_plane_t& plane) { return plane.channels == 2 ? GL_RG : GL_RED; }

} // namespace

gl_floor_t::gl_floor_t(CAMetalLayer& layer, int width, int height, std::vector<gl_plane_t> planes,
                       std::vector<gl_block_t> blocks)
    : impl_{std::make_unique<impl_t>()} {
  auto& i = *impl_;
  i.worker = layer.macsim_worker();
  i.window = layer.macsim_sdlWindow();
  i.width = width;
  i.height = height;
  i.planes = std::move(planes);
  i.blocks = std::move(blocks);
  i.target->width = width;
  i.target->height = height;
  i.target->texture = std::make_shared<unsigned>(0);
  i.worker->run([&] {
    i.textures.resize(i.planes.size());
    glGenTextures(static_cast<GLsizei>(i.textures.size()), i.textures.data());
    for (std::size_t p = 0; p < i.planes.size(); ++p) {
      glBindTexture(GL_TEXTURE_2D, i.textures[p]);
      glTexStorage2D(GL_TEXTURE_2D, 1, i.planes[p].channels == 2 ? GL_RG8 : GL_R8,
                     i.planes[p].width, i.planes[p].height);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    i.buffers.resize(i.blocks.size());
    glGenBuffers(static_cast<GLsizei>(i.buffers.size()), i.buffers.data());
    for (std::size_t b = 0; b < i.blocks.size(); ++b) {
      glBindBuffer(GL_UNIFORM_BUFFER, i.buffers[b]);
      glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(i.blocks[b].second.size()),
                   i.blocks[b].second.data(), GL_STATIC_DRAW);
    }
  });
}

gl_floor_t::~gl_floor_t() {
  auto& i = *impl_;
  i.worker->run([&] {
    glDeleteTextures(static_cast<GLsizei>(i.textures.size()), i.textures.data());
    glDeleteBuffers(static_cast<GLsizei>(i.buffers.size()), i.buffers.data());
  });
}

void gl_floor_t::present(unsigned program, bool wait_for_completion) {
  auto& i = *impl_;
  i.worker->run([&] {
    for (std::size_t p = 0; p < i.planes.size(); ++p) {
      const auto& plane = i.planes[p];
      glBindTexture(GL_TEXTURE_2D, i.textures[p]);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(plane.pitch / plane.channels));
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, plane.width, plane.height, format_of(plane),
                      GL_UNSIGNED_BYTE, plane.pixels);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (!i.worker->begin_window_pass(i.window, i.target)) {
      return;
    }
    glViewport(0, 0, i.width, i.height);
    glUseProgram(program);
    for (std::size_t b = 0; b < i.blocks.size(); ++b) {
      glBindBufferBase(GL_UNIFORM_BUFFER, i.blocks[b].first, i.buffers[b]);
    }
    for (std::size_t p = 0; p < i.textures.size(); ++p) {
      glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(p));
      glBindTexture(GL_TEXTURE_2D, i.textures[p]);
    }
    glBindVertexArray(i.worker->empty_vertex_array());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glActiveTexture(GL_TEXTURE0);
    i.worker->end_window_pass();
    i.worker->show_texture(i.window, i.target);
    if (wait_for_completion) {
      glFinish();
    }
  });
}

} // namespace bench
