#include "kp_render/metal.h"

namespace kp_render::metal {

// OpenGL shading language for the stand-in Metal library: each "//! stage name" section is
// one function. The constants and arithmetic are those of the renderer's design: the
// conversion is one 3×4 multiply, overlays are premultiplied sRGB re-encoded for the target.
const std::string& shader_source() {
  static const std::string source = R"(//! vertex vs_quad
#version 420 core
layout(std140, binding = 0) uniform Quad { vec4 ndc; vec4 uv; } quad;
out vec2 v_uv;
void main() {
  vec2 t = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  gl_Position = vec4(mix(quad.ndc.x, quad.ndc.z, t.x), mix(quad.ndc.y, quad.ndc.w, t.y), 0.0, 1.0);
  v_uv = vec2(mix(quad.uv.x, quad.uv.z, t.x), mix(quad.uv.y, quad.uv.w, t.y));
}
//! vertex vs_video
#version 420 core
// The video quad, with the conversion's rows read and the chroma sample's place worked out
// once a vertex rather than once a pixel: the software renderer runs the fragment function
// for every pixel it draws, and its reads of these constants there were a quarter of its
// drawing. The chroma place is the luma place moved by a constant, so it interpolates as is.
layout(std140, binding = 0) uniform Quad { vec4 ndc; vec4 uv; } quad;
layout(std140, binding = 1) uniform Csc { vec4 r0; vec4 r1; vec4 r2; vec2 chroma_offset; vec2 pad; } csc;
layout(binding = 0) uniform sampler2D luma;
out vec2 v_uv;
out vec2 v_chroma_uv;
flat out vec4 v_r0;
flat out vec4 v_r1;
flat out vec4 v_r2;
void main() {
  vec2 t = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  gl_Position = vec4(mix(quad.ndc.x, quad.ndc.z, t.x), mix(quad.ndc.y, quad.ndc.w, t.y), 0.0, 1.0);
  v_uv = vec2(mix(quad.uv.x, quad.uv.z, t.x), mix(quad.uv.y, quad.uv.w, t.y));
  v_chroma_uv = v_uv + csc.chroma_offset / vec2(textureSize(luma, 0));
  v_r0 = csc.r0;
  v_r1 = csc.r1;
  v_r2 = csc.r2;
}
//! fragment ps_biplanar
#version 420 core
layout(binding = 0) uniform sampler2D luma;
layout(binding = 1) uniform sampler2D chroma;
in vec2 v_uv;
in vec2 v_chroma_uv;
flat in vec4 v_r0;
flat in vec4 v_r1;
flat in vec4 v_r2;
out vec4 colour;
void main() {
  vec3 s = vec3(texture(luma, v_uv).r, texture(chroma, v_chroma_uv).rg);
  vec3 rgb = vec3(dot(v_r0.xyz, s) + v_r0.w, dot(v_r1.xyz, s) + v_r1.w,
                  dot(v_r2.xyz, s) + v_r2.w);
  colour = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
//! fragment ps_overlay
#version 420 core
layout(std140, binding = 8) uniform OverlayParams { mat3 bt709_to_target; uint mode; float white; vec2 pad; } params;
layout(binding = 0) uniform sampler2D overlay;
in vec2 v_uv;
out vec4 colour;
vec3 srgb_eotf(vec3 v) {
  return mix(pow((v + 0.055) / 1.055, vec3(2.4)), v / 12.92, lessThanEqual(v, vec3(0.04045)));
}
vec3 pq_inverse_eotf(vec3 cd_m2) {
  const float m1 = 2610.0 / 16384.0;
  const float m2 = 2523.0 / 4096.0 * 128.0;
  const float c1 = 3424.0 / 4096.0;
  const float c2 = 2413.0 / 4096.0 * 32.0;
  const float c3 = 2392.0 / 4096.0 * 32.0;
  vec3 y = clamp(cd_m2 / 10000.0, 0.0, 1.0);
  vec3 p = pow(y, vec3(m1));
  return pow((c1 + c2 * p) / (1.0 + c3 * p), vec3(m2));
}
float hlg_oetf(float l) {
  const float a = 0.17883277;
  const float b = 0.28466892;
  const float c = 0.55991073;
  return l <= 1.0 / 12.0 ? sqrt(3.0 * l) : a * log(max(12.0 * l - b, 0.000001)) + c;
}
void main() {
  vec4 c = texture(overlay, v_uv);
  if (params.mode == 0u || c.a <= 0.0) {
    colour = c;
    return;
  }
  vec3 straight = c.rgb / c.a;
  vec3 linear = max(params.bt709_to_target * srgb_eotf(straight), vec3(0.0));
  vec3 encoded = params.mode == 1u
      ? pq_inverse_eotf(linear * params.white)
      : vec3(hlg_oetf(linear.r * params.white), hlg_oetf(linear.g * params.white),
             hlg_oetf(linear.b * params.white));
  colour = vec4(encoded * c.a, c.a);
}
)";
  return source;
}

} // namespace kp_render::metal
