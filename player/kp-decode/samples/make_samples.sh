#!/bin/sh
# Makes the decoder probe's embedded key frames: one 1280x720 key frame per format, each
# carrying its own parameter sets or sequence header. Run once by hand; the outputs are
# committed so that nothing is fetched or encoded at build time.
set -e
cd "$(dirname "$0")"
src="-f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 1"
ffmpeg -v error -y $src -pix_fmt yuv420p -c:v libx264 -profile:v high -bf 0 -x264-params slices=4 \
  -color_range tv -colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m \
  -crf 40 -bsf:v h264_metadata=aud=remove -f h264 h264_420.h264
ffmpeg -v error -y $src -pix_fmt yuv444p -c:v libx264 -profile:v high444 -bf 0 -crf 40 \
  -bsf:v h264_metadata=aud=remove -f h264 h264_444.h264
ffmpeg -v error -y $src -pix_fmt yuv420p -c:v libx265 -profile:v main -crf 40 \
  -x265-params log-level=error:bframes=0 -f hevc hevc_420_8.hevc
ffmpeg -v error -y $src -pix_fmt yuv420p10le -c:v libx265 -profile:v main10 -crf 40 \
  -x265-params log-level=error:bframes=0:slices=4 -f hevc hevc_420_10.hevc
ffmpeg -v error -y $src -pix_fmt yuv444p -c:v libx265 -profile:v main444-8 -crf 40 \
  -x265-params log-level=error:bframes=0 -f hevc hevc_444_8.hevc
ffmpeg -v error -y $src -pix_fmt yuv444p10le -c:v libx265 -profile:v main444-10 -crf 40 \
  -x265-params log-level=error:bframes=0 -f hevc hevc_444_10.hevc
for depth in 8 10; do
  p=yuv420p; q=yuv444p
  if [ $depth = 10 ]; then p=yuv420p10le; q=yuv444p10le; fi
  ffmpeg -v error -y $src -pix_fmt $p -c:v libaom-av1 -cpu-used 8 -lag-in-frames 0 -crf 60 -f obu av1_420_$depth.obu
  ffmpeg -v error -y $src -pix_fmt $q -c:v libaom-av1 -cpu-used 8 -lag-in-frames 0 -crf 60 -f obu av1_444_$depth.obu
done
