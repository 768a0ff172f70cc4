#pragma once
// One 1080p H.264 frame at a time through the engine's native encode session, as a shared
// browser-viewer encode makes it once for all its members: what the per-viewer costs are
// measured against.

#include <benchmark/benchmark.h>

namespace bench {

// Each iteration converts and encodes one picture (four distinct ones in turn, as a capture
// pool cycles, a key frame first) and takes its packets; sets the "kB/frame" counter.
void encode_native_1080p(benchmark::State& state);

} // namespace bench
