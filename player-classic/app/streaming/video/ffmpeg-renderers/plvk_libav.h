#pragma once
// libplacebo's FFmpeg helpers are C-only inline code; these wrappers compile them once in C
// for the Vulkan renderer.

#include <libplacebo/gpu.h>
#include <libplacebo/renderer.h>

#ifdef __cplusplus
extern "C" {
#endif

struct AVFrame;

// Maps a frame into out, reusing (and growing) the four plane textures.
bool plvk_map_avframe(pl_gpu gpu, struct pl_frame* out, pl_tex tex[4], const struct AVFrame* frame);
void plvk_unmap_avframe(pl_gpu gpu, struct pl_frame* frame);
// Fills only the colour description of out from the frame.
void plvk_frame_from_avframe(struct pl_frame* out, const struct AVFrame* frame);
// True when the frame carries mastering display side data.
bool plvk_frame_has_mastering_display(const struct AVFrame* frame);

#ifdef __cplusplus
}
#endif
