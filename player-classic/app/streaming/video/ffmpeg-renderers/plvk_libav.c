#include "plvk_libav.h"

#include <libavutil/mastering_display_metadata.h>
#include <libplacebo/utils/libav.h>

bool plvk_map_avframe(pl_gpu gpu, struct pl_frame* out, pl_tex tex[4], const AVFrame* frame) {
  return pl_map_avframe_ex(gpu, out, pl_avframe_params(.frame = frame, .tex = tex));
}

void plvk_unmap_avframe(pl_gpu gpu, struct pl_frame* frame) {
  pl_unmap_avframe(gpu, frame);
}

void plvk_frame_from_avframe(struct pl_frame* out, const AVFrame* frame) {
  pl_frame_from_avframe(out, frame);
}

bool plvk_frame_has_mastering_display(const AVFrame* frame) {
  return av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA) != NULL;
}
