#pragma once
// A small H.264 bitstream codec for one kind of NAL unit, the sequence parameter set: the
// player's decoder parses the SPS of each key frame, changes a few VUI fields and writes the
// unit back in place. Every other NAL unit type is refused.
//
// Plain C interface; integer results, -1 for refused input. No allocation besides h264_new.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NAL_UNIT_TYPE_SPS 7

typedef struct {
  int nal_ref_idc;
  int nal_unit_type;
} nal_t;

typedef struct {
  int cpb_cnt_minus1;
  int bit_rate_scale;
  int cpb_size_scale;
  int bit_rate_value_minus1[32];
  int cpb_size_value_minus1[32];
  int cbr_flag[32];
  int initial_cpb_removal_delay_length_minus1;
  int cpb_removal_delay_length_minus1;
  int dpb_output_delay_length_minus1;
  int time_offset_length;
} hrd_t;

typedef struct {
  int aspect_ratio_info_present_flag;
  int aspect_ratio_idc;
  int sar_width;
  int sar_height;
  int overscan_info_present_flag;
  int overscan_appropriate_flag;
  int video_signal_type_present_flag;
  int video_format;
  int video_full_range_flag;
  int colour_description_present_flag;
  int colour_primaries;
  int transfer_characteristics;
  int matrix_coefficients;
  int chroma_loc_info_present_flag;
  int chroma_sample_loc_type_top_field;
  int chroma_sample_loc_type_bottom_field;
  int timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  int fixed_frame_rate_flag;
  int nal_hrd_parameters_present_flag;
  int vcl_hrd_parameters_present_flag;
  int low_delay_hrd_flag;
  int pic_struct_present_flag;
  int bitstream_restriction_flag;
  int motion_vectors_over_pic_boundaries_flag;
  int max_bytes_per_pic_denom;
  int max_bits_per_mb_denom;
  int log2_max_mv_length_horizontal;
  int log2_max_mv_length_vertical;
  int max_num_reorder_frames;
  int max_dec_frame_buffering;
} vui_t;

typedef struct {
  int profile_idc;
  int constraint_set0_flag;
  int constraint_set1_flag;
  int constraint_set2_flag;
  int constraint_set3_flag;
  int constraint_set4_flag;
  int constraint_set5_flag;
  int level_idc;
  int seq_parameter_set_id;
  int chroma_format_idc;
  int separate_colour_plane_flag;
  int bit_depth_luma_minus8;
  int bit_depth_chroma_minus8;
  int qpprime_y_zero_transform_bypass_flag;
  int seq_scaling_matrix_present_flag;
  int seq_scaling_list_present_flag[12];
  int ScalingList4x4[6][16];
  int UseDefaultScalingMatrix4x4Flag[6];
  int ScalingList8x8[6][64];
  int UseDefaultScalingMatrix8x8Flag[6];
  int log2_max_frame_num_minus4;
  int pic_order_cnt_type;
  int log2_max_pic_order_cnt_lsb_minus4;
  int delta_pic_order_always_zero_flag;
  int offset_for_non_ref_pic;
  int offset_for_top_to_bottom_field;
  int num_ref_frames_in_pic_order_cnt_cycle;
  int offset_for_ref_frame[256];
  int max_num_ref_frames;
  int gaps_in_frame_num_value_allowed_flag;
  int pic_width_in_mbs_minus1;
  int pic_height_in_map_units_minus1;
  int frame_mbs_only_flag;
  int mb_adaptive_frame_field_flag;
  int direct_8x8_inference_flag;
  int frame_cropping_flag;
  int frame_crop_left_offset;
  int frame_crop_right_offset;
  int frame_crop_top_offset;
  int frame_crop_bottom_offset;
  int vui_parameters_present_flag;
  vui_t vui;
  hrd_t hrd_nal;
  hrd_t hrd_vcl;
} sps_t;

typedef struct {
  nal_t* nal;
  sps_t* sps;
} h264_stream_t;

// The bit cursor the clause readers and writers run over. Reads past the end give zero bits
// and writes past it are dropped; the cursor still moves, so callers see the overrun.
typedef struct {
  uint8_t* start;
  uint8_t* p;
  uint8_t* end;
  int bits_left; // in the byte at p; 8 at a byte start
} bs_t;

h264_stream_t* h264_new(void);
void h264_free(h264_stream_t* h);

// The first NAL unit of buf: its start after the start code and its end at the next one (or
// size); end - start, or 0 (both outputs 0) when there is none with data.
int find_nal_unit(uint8_t* buf, int size, int* nal_start, int* nal_end);
// Emulation prevention removed: the RBSP size (*rbsp_size holds the room on input), -1 for a
// forbidden byte sequence or a full output. *nal_size becomes the bytes consumed.
int nal_to_rbsp(const uint8_t* nal_buf, int* nal_size, uint8_t* rbsp_buf, int* rbsp_size);
// One 0x00 byte, then the RBSP with emulation prevention inserted: the bytes written
// (*nal_size holds the room on input), -1 when the output is full.
int rbsp_to_nal(const uint8_t* rbsp_buf, const int* rbsp_size, uint8_t* nal_buf, int* nal_size);

// The unit at buf (its header byte first, size bytes up to the next start code) into the
// context: the NAL bytes consumed, or -1 for a type other than an SPS, bad escaping or an SPS
// that runs past the end.
int read_nal_unit(h264_stream_t* h, uint8_t* buf, int size);
// The context's SPS as an escaped unit behind one leading 0x00: the bytes written, or -1 for
// another type or when size bytes are too few.
int write_nal_unit(h264_stream_t* h, uint8_t* buf, int size);

void read_seq_parameter_set_rbsp(sps_t* sps, bs_t* b);
void read_scaling_list(bs_t* b, int* scalingList, int sizeOfScalingList,
                       int* useDefaultScalingMatrixFlag);
void read_vui_parameters(sps_t* sps, bs_t* b);
void read_hrd_parameters(hrd_t* hrd, bs_t* b);
void read_rbsp_trailing_bits(bs_t* b);
void write_seq_parameter_set_rbsp(sps_t* sps, bs_t* b);
void write_scaling_list(bs_t* b, int* scalingList, int sizeOfScalingList,
                        int* useDefaultScalingMatrixFlag);
void write_vui_parameters(sps_t* sps, bs_t* b);
void write_hrd_parameters(hrd_t* hrd, bs_t* b);
void write_rbsp_trailing_bits(bs_t* b);

#ifdef __cplusplus
}
#endif
