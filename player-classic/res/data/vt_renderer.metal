//! vertex vs_draw
#version 420 core
// A quad of four vertices drawn as a triangle strip: position, then texture coordinate.
struct Vertex {
  vec4 position;
  vec2 texCoord;
};
layout(std140, binding = 0) uniform Vertices {
  Vertex vertices[4];
};
out vec2 texCoord;
void main() {
  gl_Position = vertices[gl_VertexID].position;
  texCoord = vertices[gl_VertexID].texCoord;
}

//! fragment ps_draw_biplanar
#version 420 core
// CscParams, 40 bytes of halves: three matrix columns of four (one per output), offsets
// (three and a pad), chroma offset, bitness scale factor, a pad.
layout(std140, binding = 8) uniform CscParams {
  uvec4 words0;
  uvec4 words1;
  uvec2 words2;
};
layout(binding = 0) uniform sampler2D lumaTexture;
layout(binding = 1) uniform sampler2D chromaTexture;
in vec2 texCoord;
out vec4 fragColor;
void main() {
  vec3 column0 = vec3(unpackHalf2x16(words0.x), unpackHalf2x16(words0.y).x);
  vec3 column1 = vec3(unpackHalf2x16(words0.z), unpackHalf2x16(words0.w).x);
  vec3 column2 = vec3(unpackHalf2x16(words1.x), unpackHalf2x16(words1.y).x);
  vec3 offsets = vec3(unpackHalf2x16(words1.z), unpackHalf2x16(words1.w).x);
  vec2 chromaOffset = unpackHalf2x16(words2.x);
  float bitnessScaleFactor = unpackHalf2x16(words2.y).x;
  vec2 chromaCoord = texCoord + chromaOffset / vec2(textureSize(lumaTexture, 0));
  vec3 yuv = vec3(texture(lumaTexture, texCoord).r, texture(chromaTexture, chromaCoord).rg);
  yuv = yuv * bitnessScaleFactor - offsets;
  fragColor = vec4(dot(yuv, column0), dot(yuv, column1), dot(yuv, column2), 1.0);
}

//! fragment ps_draw_triplanar
#version 420 core
layout(std140, binding = 8) uniform CscParams {
  uvec4 words0;
  uvec4 words1;
  uvec2 words2;
};
layout(binding = 0) uniform sampler2D lumaTexture;
layout(binding = 1) uniform sampler2D uTexture;
layout(binding = 2) uniform sampler2D vTexture;
in vec2 texCoord;
out vec4 fragColor;
void main() {
  vec3 column0 = vec3(unpackHalf2x16(words0.x), unpackHalf2x16(words0.y).x);
  vec3 column1 = vec3(unpackHalf2x16(words0.z), unpackHalf2x16(words0.w).x);
  vec3 column2 = vec3(unpackHalf2x16(words1.x), unpackHalf2x16(words1.y).x);
  vec3 offsets = vec3(unpackHalf2x16(words1.z), unpackHalf2x16(words1.w).x);
  vec2 chromaOffset = unpackHalf2x16(words2.x);
  float bitnessScaleFactor = unpackHalf2x16(words2.y).x;
  vec2 chromaCoord = texCoord + chromaOffset / vec2(textureSize(lumaTexture, 0));
  vec3 yuv = vec3(texture(lumaTexture, texCoord).r, texture(uTexture, chromaCoord).r,
                  texture(vTexture, chromaCoord).r);
  yuv = yuv * bitnessScaleFactor - offsets;
  fragColor = vec4(dot(yuv, column0), dot(yuv, column1), dot(yuv, column2), 1.0);
}

//! fragment ps_draw_rgb
#version 420 core
layout(binding = 0) uniform sampler2D rgbTexture;
in vec2 texCoord;
out vec4 fragColor;
void main() {
  fragColor = texture(rgbTexture, texCoord);
}
