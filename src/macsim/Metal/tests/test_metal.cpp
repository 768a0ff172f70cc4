// The Metal stand-in on a real GL context under a private Xvfb: a pass clears and draws
// into a texture with uniform bytes or buffers and a sampled texture, and the pixels read back.
#include <Metal/Metal.h>

#include <Metal/macsim_gl_worker.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "x_session.h"

namespace {

const char* const shader_source = R"(//! vertex vs_full
#version 420 core
layout(std140, binding = 0) uniform Quad { vec4 ndc; };
void main() {
  vec2 t = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  gl_Position = vec4(mix(ndc.x, ndc.z, t.x), mix(ndc.y, ndc.w, t.y), 0.0, 1.0);
}
//! fragment ps_tint
#version 420 core
layout(std140, binding = 8) uniform Tint { vec4 tint; };
layout(binding = 0) uniform sampler2D src;
out vec4 colour;
void main() { colour = vec4(tint.rgb * texture(src, vec2(0.5, 0.5)).r, 1.0); }
)";

class metal_test : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << x_.error();
    x_.use_as_default();
    device_ = MTLCreateSystemDefaultDevice();
    ASSERT_TRUE(device_);
  }
  // vs_full with ps_tint, drawing into BGRA.
  std::shared_ptr<MTLRenderPipelineState> tint_pipeline() {
    std::string error;
    auto library = device_->newLibraryWithSource(shader_source, &error);
    EXPECT_TRUE(library) << error;
    if (!library) {
      return nullptr;
    }
    MTLRenderPipelineDescriptor pd;
    pd.vertexFunction = library->newFunctionWithName("vs_full");
    pd.fragmentFunction = library->newFunctionWithName("ps_tint");
    pd.colorAttachments[0].pixelFormat = MTLPixelFormat::BGRA8Unorm;
    auto pipeline = device_->newRenderPipelineStateWithDescriptor(pd, &error);
    EXPECT_TRUE(pipeline) << error;
    return pipeline;
  }

  tf::testsupport::x_session_t x_{{.width = 640, .height = 480, .window_manager = false}};
  macsim::mtl::workers_ended_guard_t workers_ended_;
  std::shared_ptr<MTLDevice> device_;
};

TEST_F(metal_test, pass_draws_top_half_with_uniforms_and_texture) {
  std::string error;
  auto library = device_->newLibraryWithSource(shader_source, &error);
  ASSERT_TRUE(library) << error;
  EXPECT_FALSE(library->newFunctionWithName("missing"));
  MTLRenderPipelineDescriptor pd;
  pd.vertexFunction = library->newFunctionWithName("vs_full");
  pd.fragmentFunction = library->newFunctionWithName("ps_tint");
  pd.colorAttachments[0].pixelFormat = MTLPixelFormat::BGRA8Unorm;
  auto pipeline = device_->newRenderPipelineStateWithDescriptor(pd, &error);
  ASSERT_TRUE(pipeline) << error;

  auto source = device_->newTextureWithDescriptor({MTLPixelFormat::R8Unorm, 1, 1});
  const std::uint8_t half = 128;
  source->replaceRegion({0, 0, 1, 1}, &half, 1);
  auto target = device_->newTextureWithDescriptor({MTLPixelFormat::BGRA8Unorm, 8, 8});
  auto queue = device_->newCommandQueue();
  auto buffer = queue->commandBuffer();
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = MTLLoadAction::Clear;
  pass.colorAttachments[0].clearColor = {0, 0, 1, 1};
  auto encoder = buffer->renderCommandEncoderWithDescriptor(pass);
  ASSERT_TRUE(encoder);
  encoder->setRenderPipelineState(pipeline);
  const float quad[4] = {-1, 1, 1, 0}; // top half
  const float tint[4] = {1, 0, 0, 1};
  encoder->setVertexBytes(quad, sizeof quad, 0);
  encoder->setFragmentBytes(tint, sizeof tint, 0);
  encoder->setFragmentTexture(source, 0);
  encoder->drawPrimitives(MTLPrimitiveType::TriangleStrip, 0, 4);
  encoder->endEncoding();
  bool completed = false;
  buffer->addCompletedHandler([&](MTLCommandBuffer&) { completed = true; });
  buffer->commit();
  buffer->waitUntilCompleted();
  EXPECT_TRUE(completed);
  EXPECT_EQ(buffer->status(), MTLCommandBufferStatus::Completed);

  std::uint8_t px[8 * 8 * 4];
  ASSERT_TRUE(target->getBytes(px, 32, {0, 0, 8, 8}));
  // Row 0 is the top: red at half strength (BGRA order); the bottom keeps the clear blue.
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[2], 128);
  EXPECT_EQ(px[3], 255);
  const std::uint8_t* bottom = px + 7 * 32;
  EXPECT_EQ(bottom[0], 255);
  EXPECT_EQ(bottom[2], 0);
}

TEST_F(metal_test, buffers_feed_both_stages_and_one_above_the_limit_is_refused) {
  auto pipeline = tint_pipeline();
  ASSERT_TRUE(pipeline);
  auto source = device_->newTextureWithDescriptor({MTLPixelFormat::R8Unorm, 1, 1});
  const std::uint8_t full = 255;
  source->replaceRegion({0, 0, 1, 1}, &full, 1);
  constexpr auto options = MTLResourceCPUCacheModeWriteCombined | MTLResourceStorageModeManaged;
  const float left[4] = {-1, -1, 0, 1};
  const float green[4] = {0, 1, 0, 1};
  const float red[4] = {1, 0, 0, 1};
  auto quad = device_->newBufferWithBytes(left, sizeof left, options);
  auto tint = device_->newBufferWithBytes(green, sizeof green, options);
  ASSERT_TRUE(quad && tint);
  EXPECT_EQ(tint->length(), sizeof green);
  EXPECT_EQ(tint->resourceOptions(), options);

  auto target = device_->newTextureWithDescriptor({MTLPixelFormat::BGRA8Unorm, 8, 8});
  auto buffer = device_->newCommandQueue()->commandBuffer();
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = MTLLoadAction::Clear;
  pass.colorAttachments[0].clearColor = {0, 0, 1, 1};
  auto encoder = buffer->renderCommandEncoderWithDescriptor(pass);
  encoder->setRenderPipelineState(pipeline);
  encoder->setFragmentTexture(source, 0);
  // Bytes first, then the buffer at the same index in their place.
  encoder->setFragmentBytes(red, sizeof red, 0);
  encoder->setVertexBuffer(quad, 0, 0);
  encoder->setFragmentBuffer(tint, 0, 0);
  quad.reset(); // the pass keeps what it reads
  tint.reset();
  encoder->drawPrimitives(MTLPrimitiveType::TriangleStrip, 0, 4);
  encoder->endEncoding();
  buffer->commit();
  buffer->waitUntilCompleted();
  std::uint8_t px[8 * 8 * 4];
  ASSERT_TRUE(target->getBytes(px, 32, {0, 0, 8, 8}));
  // The left half green (BGRA order), the right half the clear blue.
  EXPECT_EQ(px[4 * 8 + 1], 255);
  EXPECT_EQ(px[4 * 8 + 2], 0);
  EXPECT_EQ(px[4 * 8 + 7 * 4 + 0], 255);
  EXPECT_EQ(px[4 * 8 + 7 * 4 + 1], 0);

  EXPECT_FALSE(device_->newBufferWithBytes(green, 0, options));
  EXPECT_FALSE(device_->newBufferWithBytes(nullptr, 16, options));
  device_->macsim_setMaxBufferLength(15);
  EXPECT_EQ(device_->maxBufferLength(), 15u);
  EXPECT_FALSE(device_->newBufferWithBytes(green, sizeof green, options));
  device_->macsim_setMaxBufferLength(0);
  EXPECT_TRUE(device_->newBufferWithBytes(green, sizeof green, options));
}

TEST_F(metal_test, compile_and_link_errors_are_reported) {
  std::string error;
  EXPECT_FALSE(device_->newLibraryWithSource("//! fragment broken\n#version 420 core\nvoid main( {}\n",
                                             &error));
  EXPECT_NE(error.find("broken"), std::string::npos);
  auto library = device_->newLibraryWithSource(shader_source, &error);
  ASSERT_TRUE(library);
  MTLRenderPipelineDescriptor pd;
  pd.vertexFunction = library->newFunctionWithName("ps_tint"); // wrong stage
  pd.fragmentFunction = library->newFunctionWithName("ps_tint");
  pd.colorAttachments[0].pixelFormat = MTLPixelFormat::BGRA8Unorm;
  EXPECT_FALSE(device_->newRenderPipelineStateWithDescriptor(pd, &error));
  EXPECT_FALSE(device_->newTextureWithDescriptor({MTLPixelFormat::BGRA8Unorm, 0, 4}));
}

TEST_F(metal_test, device_list_and_source_alpha_blending) {
  const auto devices = MTLCopyAllDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0], device_);
  EXPECT_TRUE(devices[0]->hasUnifiedMemory());
  EXPECT_FALSE(devices[0]->isRemovable());

  std::string error;
  auto library = device_->newLibraryWithSource(std::string(shader_source) + R"(//! fragment ps_half_red
#version 420 core
out vec4 colour;
void main() { colour = vec4(1.0, 0.0, 0.0, 0.5); }
)", &error);
  ASSERT_TRUE(library) << error;
  MTLRenderPipelineDescriptor pd;
  pd.vertexFunction = library->newFunctionWithName("vs_full");
  pd.fragmentFunction = library->newFunctionWithName("ps_half_red");
  auto& c = pd.colorAttachments[0];
  c.pixelFormat = MTLPixelFormat::BGRA8Unorm;
  c.blendingEnabled = true;
  c.sourceRGBBlendFactor = MTLBlendFactor::SourceAlpha;
  c.sourceAlphaBlendFactor = MTLBlendFactor::SourceAlpha;
  c.destinationRGBBlendFactor = MTLBlendFactor::OneMinusSourceAlpha;
  c.destinationAlphaBlendFactor = MTLBlendFactor::OneMinusSourceAlpha;
  auto pipeline = device_->newRenderPipelineStateWithDescriptor(pd, &error);
  ASSERT_TRUE(pipeline) << error;
  auto target = device_->newTextureWithDescriptor({MTLPixelFormat::BGRA8Unorm, 2, 2});
  auto buffer = device_->newCommandQueue()->commandBuffer();
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = MTLLoadAction::Clear;
  pass.colorAttachments[0].clearColor = {0, 0, 1, 1};
  auto encoder = buffer->renderCommandEncoderWithDescriptor(pass);
  encoder->setRenderPipelineState(pipeline);
  const float quad[4] = {-1, 1, 1, -1};
  encoder->setVertexBytes(quad, sizeof quad, 0);
  encoder->drawPrimitives(MTLPrimitiveType::TriangleStrip, 0, 4);
  encoder->endEncoding();
  buffer->commit();
  buffer->waitUntilCompleted();
  std::uint8_t px[2 * 2 * 4];
  ASSERT_TRUE(target->getBytes(px, 8, {0, 0, 2, 2}));
  // Half red over blue: both at about half strength (BGRA order).
  EXPECT_NEAR(px[0], 128, 2);
  EXPECT_NEAR(px[2], 128, 2);
}

} // namespace

// A program that starts and lets go of the worker ends with nothing leaked, even when its own
// leak suppressions replace the stand-in's (as the player's do).
TEST_F(metal_test, program_using_a_device_ends_without_leaks) {
  const std::string command =
      std::string{"ASAN_OPTIONS=detect_leaks=1 '"} + METAL_EXIT_PROBE + "' 2>&1";
  FILE* probe = popen(command.c_str(), "r");
  ASSERT_TRUE(probe);
  std::string output;
  char chunk[4096];
  while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, probe)) {
    output.append(chunk, n);
  }
  const int status = pclose(probe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}
