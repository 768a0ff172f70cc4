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

//! vertex vs_draw_yuv
#version 420 core
// The video quad's vertices, and the colour conversion unpacked once a vertex rather than once
// a pixel: the software renderer runs a fragment function for every pixel of the window, and
// reading and unpacking these constants there was a third of its drawing.
struct Vertex {
  vec4 position;
  vec2 texCoord;
};
layout(std140, binding = 0) uniform Vertices {
  Vertex vertices[4];
};
// CscParams, 40 bytes of halves: three matrix columns of four (one per output), offsets
// (three and a pad), chroma offset, bitness scale factor, a pad. The renderer binds it as the
// fragment functions' buffer 0 (binding 8); the stages share bindings, so it is read here.
layout(std140, binding = 8) uniform CscParams {
  uvec4 words0;
  uvec4 words1;
  uvec2 words2;
};
out vec2 texCoord;
flat out vec3 column0;
flat out vec3 column1;
flat out vec3 column2;
flat out vec3 offsets;
flat out vec2 chromaOffset;
flat out float bitnessScaleFactor;
void main() {
  gl_Position = vertices[gl_VertexID].position;
  texCoord = vertices[gl_VertexID].texCoord;
  column0 = vec3(unpackHalf2x16(words0.x), unpackHalf2x16(words0.y).x);
  column1 = vec3(unpackHalf2x16(words0.z), unpackHalf2x16(words0.w).x);
  column2 = vec3(unpackHalf2x16(words1.x), unpackHalf2x16(words1.y).x);
  offsets = vec3(unpackHalf2x16(words1.z), unpackHalf2x16(words1.w).x);
  chromaOffset = unpackHalf2x16(words2.x);
  bitnessScaleFactor = unpackHalf2x16(words2.y).x;
}

//! fragment ps_draw_biplanar
#version 420 core
layout(binding = 0) uniform sampler2D lumaTexture;
layout(binding = 1) uniform sampler2D chromaTexture;
in vec2 texCoord;
flat in vec3 column0;
flat in vec3 column1;
flat in vec3 column2;
flat in vec3 offsets;
flat in vec2 chromaOffset;
flat in float bitnessScaleFactor;
out vec4 fragColor;
void main() {
  vec2 chromaCoord = texCoord + chromaOffset / vec2(textureSize(lumaTexture, 0));
  vec3 yuv = vec3(texture(lumaTexture, texCoord).r, texture(chromaTexture, chromaCoord).rg);
  yuv = yuv * bitnessScaleFactor - offsets;
  fragColor = vec4(dot(yuv, column0), dot(yuv, column1), dot(yuv, column2), 1.0);
}

//! fragment ps_draw_triplanar
#version 420 core
layout(binding = 0) uniform sampler2D lumaTexture;
layout(binding = 1) uniform sampler2D uTexture;
layout(binding = 2) uniform sampler2D vTexture;
in vec2 texCoord;
flat in vec3 column0;
flat in vec3 column1;
flat in vec3 column2;
flat in vec3 offsets;
flat in vec2 chromaOffset;
flat in float bitnessScaleFactor;
out vec4 fragColor;
void main() {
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
