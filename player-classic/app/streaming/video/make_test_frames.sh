#!/bin/sh
# Makes the decoder's built-in test key frames (a flat 1280x720 picture per video format) with
# Debian's ffmpeg encoders and writes them as byte arrays to testframes_data.cpp. Run by hand
# when the frames must change; the output is committed.
set -eu
out="$(cd "$(dirname "$0")" && pwd)/testframes_data.cpp"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

src() { echo "-f lavfi -i color=c=0x204060:s=1280x720:r=$1 -frames:v 1 -an"; }
noSei264="-bsf:v filter_units=remove_types=6"
noSei265="-bsf:v filter_units=remove_types=39|40"
x265() { echo "-x265-params log-level=error:info=0:level-idc=$1"; }
aom="-c:v libaom-av1 -cpu-used 8"

ffmpeg -v error -y $(src 60) -c:v libx264 -pix_fmt yuv420p -profile:v high -level 3.2 $noSei264 -f h264 0x0001.bin
ffmpeg -v error -y $(src 60) -c:v libx264 -pix_fmt yuv444p -profile:v high444 -level 3.1 $noSei264 -f h264 0x0004.bin
ffmpeg -v error -y $(src 60) -c:v libx265 -pix_fmt yuv420p -profile:v main $(x265 40) $noSei265 -f hevc 0x0100.bin
ffmpeg -v error -y $(src 60) -c:v libx265 -pix_fmt yuv420p10le -profile:v main10 $(x265 40) $noSei265 -f hevc 0x0200.bin
ffmpeg -v error -y $(src 30) -c:v libx265 -pix_fmt yuv444p -profile:v main444-8 $(x265 31) $noSei265 -f hevc 0x0400.bin
ffmpeg -v error -y $(src 30) -c:v libx265 -pix_fmt yuv444p10le -profile:v main444-10 $(x265 31) $noSei265 -f hevc 0x0800.bin
ffmpeg -v error -y $(src 60) $aom -pix_fmt yuv420p -f obu 0x1000.bin
ffmpeg -v error -y $(src 60) $aom -pix_fmt yuv420p10le -f obu 0x2000.bin
ffmpeg -v error -y $(src 60) $aom -pix_fmt yuv444p -f obu 0x4000.bin
ffmpeg -v error -y $(src 60) $aom -pix_fmt yuv444p10le -f obu 0x8000.bin

{
  echo "// Made by make_test_frames.sh; do not edit."
  echo "#include \"streaming/video/testframes.h\""
  echo
  echo "namespace {"
  for f in 0x*.bin; do
    name="k${f%.bin}"
    echo "const unsigned char ${name}[] = {"
    od -An -v -tx1 "$f" | sed 's/ *\([0-9a-f][0-9a-f]\)/0x\1,/g; s/^/ /'
    echo "};"
  done
  echo "} // namespace"
  echo
  echo "const TestFrame kTestFrames[] = {"
  for f in 0x*.bin; do
    echo "  {${f%.bin}, k${f%.bin}, sizeof(k${f%.bin})},"
  done
  echo "};"
  echo "const int kTestFrameCount = sizeof(kTestFrames) / sizeof(kTestFrames[0]);"
} > "$out"
