// The renderer on the Metal stand-in under a private Xvfb: smooth Y'CbCr test patterns in
// every accepted format are drawn into a GL target, read back and compared with a
// double-precision reference of the conversion (with the same bilinear sampling), for each
// matrix and range, every chroma siting, and fitted or filled into other target shapes.
#include "kp_render/metal.h"

#include <Metal/macsim_gl_worker.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "x_session.h"

namespace {

using kp_render::metal::FrameImage;
using kp_render::metal::InFlight;
using kp_render::metal::MetalRenderer;
using kp_render::metal::Overlay;
using kp_render::metal::OverlayTarget;
using kp_render::metal::RenderError;
using kp_types::color::ColorSpace;
using kp_types::color::VideoColor;

struct plane_t {
  std::size_t w = 0, h = 0;
  std::vector<double> a, b; // codes; b only for chroma
};

struct pattern_t {
  CVPixelBufferRef buffer = nullptr;
  int bits = 8;
  bool yuv444 = false;
  plane_t luma, chroma;
  ~pattern_t() { CVPixelBufferRelease(buffer); }
};

// Smooth ramps (a few codes per texel), so that sampling between texels stays close to the
// reference; luma runs a little past the video range to exercise the clamp.
std::unique_ptr<pattern_t> make_pattern(OSType fourcc, std::size_t w, std::size_t h) {
  auto p = std::make_unique<pattern_t>();
  if (CVPixelBufferCreate(nullptr, w, h, fourcc, nullptr, &p->buffer) != kCVReturnSuccess) {
    return nullptr;
  }
  p->bits = (fourcc == macsim_fourcc("x420") || fourcc == macsim_fourcc("xf20") ||
             fourcc == macsim_fourcc("x444") || fourcc == macsim_fourcc("xf44")) ? 10 : 8;
  p->yuv444 = CVPixelBufferGetWidthOfPlane(p->buffer, 1) == w;
  const double scale = p->bits == 10 ? 4.0 : 1.0;
  auto store = [&](std::size_t plane, std::size_t x, std::size_t y, std::size_t comp, double code) {
    auto* base = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(p->buffer, plane));
    const std::size_t pitch = CVPixelBufferGetBytesPerRowOfPlane(p->buffer, plane);
    const std::size_t comps = plane == 0 ? 1 : 2;
    const auto c = static_cast<std::uint32_t>(code);
    if (p->bits == 8) {
      base[y * pitch + (x * comps + comp)] = static_cast<std::uint8_t>(c);
    } else {
      const auto v = static_cast<std::uint16_t>(c << 6);
      std::memcpy(base + y * pitch + (x * comps + comp) * 2, &v, 2);
    }
  };
  p->luma = {w, h, std::vector<double>(w * h), {}};
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const double code = std::round((10 + 235.0 * (double(x) + y) / double(w + h)) * scale);
      p->luma.a[y * w + x] = code;
      store(0, x, y, 0, code);
    }
  }
  const std::size_t cw = CVPixelBufferGetWidthOfPlane(p->buffer, 1);
  const std::size_t ch = CVPixelBufferGetHeightOfPlane(p->buffer, 1);
  p->chroma = {cw, ch, std::vector<double>(cw * ch), std::vector<double>(cw * ch)};
  for (std::size_t y = 0; y < ch; ++y) {
    for (std::size_t x = 0; x < cw; ++x) {
      const double cb = std::round((16 + 224.0 * double(x) / double(cw)) * scale);
      const double cr = std::round((240 - 200.0 * double(y) / double(ch) - 20.0 * x / double(cw)) * scale);
      p->chroma.a[y * cw + x] = cb;
      p->chroma.b[y * cw + x] = cr;
      store(1, x, y, 0, cb);
      store(1, x, y, 1, cr);
    }
  }
  return p;
}

// GL's bilinear sample with clamp-to-edge at normalised (u, v), as the range of values a
// sampler may give: the software rasteriser filters 8-bit textures in whole codes, rounding
// after each of its two row blends and after the column blend (in either direction).
std::array<double, 2> sample(const std::vector<double>& t, std::size_t w, std::size_t h, double u,
                             double v, bool whole_codes) {
  const double x = u * double(w) - 0.5;
  const double y = v * double(h) - 0.5;
  const double fx = x - std::floor(x);
  const double fy = y - std::floor(y);
  auto at = [&](double xi, double yi) {
    const auto cx = static_cast<std::size_t>(std::clamp(xi, 0.0, double(w - 1)));
    const auto cy = static_cast<std::size_t>(std::clamp(yi, 0.0, double(h - 1)));
    return t[cy * w + cx];
  };
  const double x0 = std::floor(x);
  const double y0 = std::floor(y);
  const double row0 = (1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0);
  const double row1 = (1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1);
  if (!whole_codes) {
    const double exact = (1 - fy) * row0 + fy * row1;
    return {exact, exact};
  }
  const double lo = (1 - fy) * std::floor(row0) + fy * std::floor(row1);
  const double hi = (1 - fy) * std::ceil(row0) + fy * std::ceil(row1);
  return {std::floor(lo), std::ceil(hi)};
}

// The textbook conversion, in double precision, of one target pixel: R, G, B levels, for
// each way the three samples can round (bit 0 luma, 1 Cb, 2 Cr: set takes the high end).
std::array<double, 3> reference(const pattern_t& p, const VideoColor& colour, double u, double v,
                                std::array<double, 2> chroma_offset, unsigned round) {
  const double n = p.bits;
  const double scale = std::ldexp(1.0, int(n) - 8);
  const bool whole = p.bits == 8;
  auto pick = [&](std::array<double, 2> range, unsigned bit) { return range[(round >> bit) & 1]; };
  const double Y = pick(sample(p.luma.a, p.luma.w, p.luma.h, u, v, whole), 0);
  const double cu = u + chroma_offset[0] / double(p.luma.w);
  const double cv = v + chroma_offset[1] / double(p.luma.h);
  const double Cb = pick(sample(p.chroma.a, p.chroma.w, p.chroma.h, cu, cv, whole), 1);
  const double Cr = pick(sample(p.chroma.b, p.chroma.w, p.chroma.h, cu, cv, whole), 2);
  double y, pb, pr;
  if (colour.full_range) {
    const double max = std::ldexp(1.0, int(n)) - 1;
    y = Y / max;
    pb = (Cb - std::ldexp(1.0, int(n) - 1)) / max;
    pr = (Cr - std::ldexp(1.0, int(n) - 1)) / max;
  } else {
    y = (Y - 16 * scale) / (219 * scale);
    pb = (Cb - 128 * scale) / (224 * scale);
    pr = (Cr - 128 * scale) / (224 * scale);
  }
  const double kr = colour.matrix == ColorSpace::Bt601 ? 0.299 : colour.matrix == ColorSpace::Bt709 ? 0.2126 : 0.2627;
  const double kb = colour.matrix == ColorSpace::Bt601 ? 0.114 : colour.matrix == ColorSpace::Bt709 ? 0.0722 : 0.0593;
  const double kg = 1 - kr - kb;
  const double r = y + 2 * (1 - kr) * pr;
  const double g = y - 2 * kb * (1 - kb) / kg * pb - 2 * kr * (1 - kr) / kg * pr;
  const double b = y + 2 * (1 - kb) * pb;
  auto level = [](double c) { return std::clamp(c, 0.0, 1.0) * 255.0; };
  return {level(r), level(g), level(b)};
}

class renderer_test : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << x_.error();
    x_.use_as_default();
    auto made = MetalRenderer::create();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<MetalRenderer>>(made))
        << std::get<RenderError>(made).text();
    renderer_ = std::move(std::get<std::unique_ptr<MetalRenderer>>(made));
  }

  // Renders into a BGRA8 target and returns its pixels (BGRA, row 0 on top).
  std::vector<std::uint8_t> render(const FrameImage& frame, const VideoColor& colour, std::size_t W,
                                   std::size_t H, bool fill, std::vector<Overlay> overlays = {},
                                   OverlayTarget target_kind = OverlayTarget::Sdr,
                                   RenderError* error = nullptr) {
    auto target = renderer_->device()->newTextureWithDescriptor({MTLPixelFormat::BGRA8Unorm, W, H});
    auto buffer = renderer_->queue()->commandBuffer();
    auto result = renderer_->encode(*buffer, target, frame, colour, fill, overlays, target_kind);
    if (auto* e = std::get_if<RenderError>(&result)) {
      if (error != nullptr) {
        *error = *e;
      }
      return {};
    }
    auto in_flight = std::make_shared<InFlight>(std::move(std::get<InFlight>(result)));
    buffer->addCompletedHandler([in_flight](MTLCommandBuffer&) {});
    buffer->commit();
    buffer->waitUntilCompleted();
    std::vector<std::uint8_t> px(W * H * 4);
    EXPECT_TRUE(target->getBytes(px.data(), W * 4, {0, 0, W, H}));
    return px;
  }

  // Largest difference in levels between the target and the reference over the placement.
  double worst(const std::vector<std::uint8_t>& px, const pattern_t& p, const VideoColor& colour,
               std::size_t W, std::size_t H, bool fill, std::array<double, 2> offset) {
    const auto pl = kp_render::metal::place(W, H, p.luma.w, p.luma.h, fill);
    double worst = 0;
    for (std::size_t y = 0; y < H; ++y) {
      for (std::size_t x = 0; x < W; ++x) {
        const std::uint8_t* bgra = &px[(y * W + x) * 4];
        const double fx = (x + 0.5 - pl.rect[0]) / pl.rect[2];
        const double fy = (y + 0.5 - pl.rect[1]) / pl.rect[3];
        // Each channel's reference is the range over the ways the samples can round.
        std::array<double, 3> lo{0, 0, 0};
        std::array<double, 3> hi{0, 0, 0};
        if (fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1) {
          const double u = pl.uv[0] + fx * (pl.uv[2] - pl.uv[0]);
          const double v = pl.uv[1] + fy * (pl.uv[3] - pl.uv[1]);
          lo = {1e9, 1e9, 1e9};
          hi = {-1e9, -1e9, -1e9};
          for (unsigned round = 0; round < 8; ++round) {
            const auto want = reference(p, colour, u, v, p.yuv444 ? std::array<double, 2>{0, 0} : offset, round);
            for (int c = 0; c < 3; ++c) {
              lo[c] = std::min(lo[c], want[c]);
              hi[c] = std::max(hi[c], want[c]);
            }
          }
        }
        const double got[3] = {double(bgra[2]), double(bgra[1]), double(bgra[0])};
        for (int c = 0; c < 3; ++c) {
          worst = std::max({worst, lo[c] - got[c], got[c] - hi[c]});
        }
      }
    }
    return worst;
  }

  tf::testsupport::x_session_t x_{{.width = 320, .height = 240, .window_manager = false}};
  macsim::mtl::workers_ended_guard_t workers_ended_;
  std::unique_ptr<MetalRenderer> renderer_;
};

TEST_F(renderer_test, every_format_matrix_and_range_matches_the_reference) {
  const char* formats[] = {"420v", "420f", "444v", "444f", "x420", "xf20", "x444", "xf44"};
  for (const char* f : formats) {
    const OSType fourcc = macsim_fourcc(*reinterpret_cast<const char(*)[5]>(f));
    auto p = make_pattern(fourcc, 64, 36);
    ASSERT_TRUE(p) << f;
    for (ColorSpace matrix : {ColorSpace::Bt601, ColorSpace::Bt709, ColorSpace::Bt2020}) {
      // The range comes from the colour description, whatever the FourCC's letter says.
      for (bool full : {false, true}) {
        SCOPED_TRACE(std::string{f} + " matrix " + std::to_string(int(matrix)) + (full ? " full" : " limited"));
        const VideoColor colour{full, matrix, kp_types::color::TransferCurve::Sdr, matrix};
        auto px = render({p->buffer, 64, 36}, colour, 64, 36, false);
        ASSERT_FALSE(px.empty());
        EXPECT_LE(worst(px, *p, colour, 64, 36, false, {0.5, 0}), 2.0);
      }
    }
  }
  EXPECT_EQ(renderer_->pipeline_count(), 1u);
}

TEST_F(renderer_test, chroma_siting_moves_the_chroma_sample) {
  struct siting_t {
    CFStringRef value;
    std::uint32_t code;
    std::array<double, 2> offset;
  };
  const siting_t sitings[] = {{nullptr, 0, {0.5, 0}},
                              {kCVImageBufferChromaLocation_Left, 0, {0.5, 0}},
                              {kCVImageBufferChromaLocation_Center, 1, {0, 0}},
                              {kCVImageBufferChromaLocation_TopLeft, 2, {0.5, 0.5}},
                              {kCVImageBufferChromaLocation_Top, 3, {0, 0.5}},
                              {kCVImageBufferChromaLocation_BottomLeft, 4, {0.5, -0.5}},
                              {kCVImageBufferChromaLocation_Bottom, 5, {0, -0.5}}};
  auto p = make_pattern(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 64, 64);
  const VideoColor colour{false, ColorSpace::Bt709, kp_types::color::TransferCurve::Sdr, ColorSpace::Bt709};
  for (const auto& s : sitings) {
    if (s.value != nullptr) {
      CVBufferSetAttachment(p->buffer, kCVImageBufferChromaLocationTopFieldKey, s.value,
                            kCVAttachmentMode_ShouldPropagate);
    }
    SCOPED_TRACE(s.code);
    EXPECT_EQ(kp_render::metal::chroma_location_of(p->buffer), s.code);
    auto px = render({p->buffer, 64, 64}, colour, 64, 64, false);
    EXPECT_LE(worst(px, *p, colour, 64, 64, false, s.offset), 2.0);
    // The pattern tells sitings apart: the opposite vertical siting is far off.
    if (s.offset[1] != 0) {
      EXPECT_GT(worst(px, *p, colour, 64, 64, false, {s.offset[0], -s.offset[1]}), 4.0);
    }
  }
  // A value of another type counts as unknown.
  const std::int64_t number = 1;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &number);
  CVBufferSetAttachment(p->buffer, kCVImageBufferChromaLocationTopFieldKey, n, kCVAttachmentMode_ShouldPropagate);
  CFRelease(n);
  EXPECT_EQ(kp_render::metal::chroma_location_of(p->buffer), 0u);
}

TEST_F(renderer_test, fit_letterboxes_and_fill_crops) {
  auto p = make_pattern(kCVPixelFormatType_420YpCbCr10BiPlanarFullRange, 64, 36);
  const VideoColor colour{true, ColorSpace::Bt2020, kp_types::color::TransferCurve::Sdr, ColorSpace::Bt2020};
  struct target_t {
    std::size_t W, H;
    bool fill;
  };
  for (const target_t t : {target_t{50, 50, false}, target_t{90, 30, false}, target_t{50, 50, true},
                           target_t{90, 30, true}}) {
    SCOPED_TRACE(std::to_string(t.W) + "x" + std::to_string(t.H) + (t.fill ? " fill" : " fit"));
    auto px = render({p->buffer, 64, 36}, colour, t.W, t.H, t.fill);
    EXPECT_LE(worst(px, *p, colour, t.W, t.H, t.fill, {0.5, 0}), 2.0);
  }
  // Fit into a square: black bars above and below the 50×29 picture at y = 10.
  auto px = render({p->buffer, 64, 36}, colour, 50, 50, false);
  auto pixel = [&](std::size_t x, std::size_t y) { return &px[(y * 50 + x) * 4]; };
  EXPECT_EQ(pixel(25, 9)[0] + pixel(25, 9)[1] + pixel(25, 9)[2], 0);
  EXPECT_EQ(pixel(25, 39)[0] + pixel(25, 39)[1] + pixel(25, 39)[2], 0);
  EXPECT_GT(pixel(25, 10)[0] + pixel(25, 10)[1] + pixel(25, 10)[2], 0);
  EXPECT_GT(pixel(25, 38)[0] + pixel(25, 38)[1] + pixel(25, 38)[2], 0);
}

TEST(renderer_placement, fit_fill_and_empty_sizes) {
  using kp_render::metal::place;
  auto fit = place(1000, 1000, 1920, 1080, false);
  EXPECT_EQ(fit.rect, (std::array<double, 4>{0, 218, 1000, 563}));
  EXPECT_EQ(fit.uv, (std::array<double, 4>{0, 0, 1, 1}));
  auto pillar = place(1000, 1000, 1080, 1920, false);
  EXPECT_EQ(pillar.rect, (std::array<double, 4>{218, 0, 563, 1000}));
  auto fill = place(1000, 1000, 1920, 1080, true);
  EXPECT_EQ(fill.rect, (std::array<double, 4>{0, 0, 1000, 1000}));
  EXPECT_DOUBLE_EQ(fill.uv[0], 0.21875);
  EXPECT_DOUBLE_EQ(fill.uv[1], 0);
  EXPECT_DOUBLE_EQ(fill.uv[2], 0.78125);
  EXPECT_DOUBLE_EQ(fill.uv[3], 1);
  for (auto empty : {place(1000, 1000, 0, 1080, false), place(0, 1000, 1920, 1080, true)}) {
    EXPECT_EQ(empty.uv, (std::array<double, 4>{0, 0, 1, 1}));
  }
  EXPECT_EQ(place(640, 480, 1920, 0, false).rect, (std::array<double, 4>{0, 0, 640, 480}));
}

TEST(renderer_constants, limited_range_bt709_eight_bit) {
  const VideoColor colour{false, ColorSpace::Bt709, kp_types::color::TransferCurve::Sdr, ColorSpace::Bt709};
  const auto rows = kp_render::metal::csc_constants(colour, false);
  EXPECT_FLOAT_EQ(rows[0][0], float(255.0 / 219));
  EXPECT_FLOAT_EQ(rows[0][1], 0.0f);
  EXPECT_FLOAT_EQ(rows[0][2], float(255.0 / 224 * 1.5748));
  EXPECT_FLOAT_EQ(rows[0][3], float(-16.0 / 219 - 128.0 / 224 * 1.5748));
  const auto ten = kp_render::metal::csc_constants(colour, true);
  EXPECT_FLOAT_EQ(ten[0][0], float(65535.0 / 64 / (219 * 4)));
}

TEST_F(renderer_test, other_pixel_formats_fail_with_their_fourcc) {
  CVPixelBufferRef bgra = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(nullptr, 16, 16, kCVPixelFormatType_32BGRA, nullptr, &bgra), kCVReturnSuccess);
  RenderError error = RenderError::no_device();
  auto px = render({bgra, 16, 16}, {}, 16, 16, false, {}, OverlayTarget::Sdr, &error);
  CVPixelBufferRelease(bgra);
  EXPECT_TRUE(px.empty());
  EXPECT_EQ(error.kind(), RenderError::Kind::UnsupportedPixelFormat);
  EXPECT_EQ(error.value(), macsim_fourcc("BGRA"));
  EXPECT_EQ(error.text(), "UnsupportedPixelFormat(" + std::to_string(macsim_fourcc("BGRA")) + ")");
  EXPECT_EQ(RenderError::pipeline("vs_quad").text(), "Pipeline(\"vs_quad\")");
}

TEST_F(renderer_test, overlays_cover_their_rectangle_and_transparent_ones_pass_through) {
  auto p = make_pattern(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 32, 32);
  const VideoColor colour{true, ColorSpace::Bt709, kp_types::color::TransferCurve::Sdr, ColorSpace::Bt709};
  auto make_overlay = [&](std::uint8_t alpha, std::uint8_t value) {
    auto t = renderer_->device()->newTextureWithDescriptor({MTLPixelFormat::BGRA8Unorm, 4, 4});
    std::vector<std::uint8_t> bytes(4 * 4 * 4, value);
    for (std::size_t i = 3; i < bytes.size(); i += 4) {
      bytes[i] = alpha;
    }
    t->replaceRegion({0, 0, 4, 4}, bytes.data(), 16);
    return t;
  };
  const auto plain = render({p->buffer, 32, 32}, colour, 32, 32, false);
  // Opaque white in SDR over target pixels (4, 4)-(12, 12); clear (alpha 0) in PQ and HLG.
  auto white = render({p->buffer, 32, 32}, colour, 32, 32, false,
                      {Overlay{0, {4, 4, 8, 8}, make_overlay(255, 255)}});
  EXPECT_EQ(white[(5 * 32 + 5) * 4], 255);
  EXPECT_EQ(white[(5 * 32 + 5) * 4 + 2], 255);
  EXPECT_EQ(white[(20 * 32 + 20) * 4], plain[(20 * 32 + 20) * 4]);
  for (OverlayTarget t : {OverlayTarget::Sdr, OverlayTarget::Pq, OverlayTarget::Hlg}) {
    auto clear = render({p->buffer, 32, 32}, colour, 32, 32, false,
                        {Overlay{1, {0, 0, 32, 32}, make_overlay(0, 0)}}, t);
    EXPECT_EQ(clear, plain);
  }
}

} // namespace
