#pragma once
// How the views of the process put their pages on screen: composited with GL, or drawn on the
// CPU.

namespace macsim::webkit {

// Whether the views draw their pages on the CPU rather than composite them with GL. Decided
// once, on the main thread. GL on a software rasteriser (no GPU, or a display server that
// gives none) emulates the GPU on the CPU at several times the cost of drawing the page there,
// and looks the same; with a GPU, or where it cannot tell, WebKit's own choice stands.
bool draws_on_cpu();

} // namespace macsim::webkit
