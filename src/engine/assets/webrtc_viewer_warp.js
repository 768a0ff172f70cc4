// The frame-warp module: compiled at start so a browser that cannot run it is known before
// the stream needs it. blend(a, b, w) mixes two values with a weight of w/256.

export async function load_warp(url = 'tallowfen_warp.wasm') {
  const response = await fetch(url, { cache: 'no-store', credentials: 'omit' });
  if (!response.ok) throw new Error(`the warp module answered ${response.status}`);
  const module = await WebAssembly.compileStreaming(response);
  const { exports } = await WebAssembly.instantiate(module, {});
  if (typeof exports.blend !== 'function' || exports.blend(0, 256, 128) !== 128) {
    throw new Error('the warp module does not blend');
  }
  return exports;
}
