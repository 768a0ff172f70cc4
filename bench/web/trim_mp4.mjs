// Cutting a Player's clip in the page: trimMp4 on a 30 s 1080p60 clip with audio, against
// ffmpeg's stream copy of the same range, in one run. Reports time and the cut's peak memory
// next to the size of the output it builds.
//
//   node bench/web/trim_mp4.mjs [start_ms end_ms]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { trimMp4 } from '../../src/app/web/shell/mp4-cut.js';

const [from = 7300, to = 23800] = process.argv.slice(2).map(Number);
const dir = mkdtempSync(join(tmpdir(), 'tf-bench-trim-'));
try {
  const source = join(dir, 'source.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=60', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
    '-t', '30', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '120', '-bf', '2', '-c:a', 'aac', source]);
  const bytes = readFileSync(source);

  globalThis.gc?.();
  const baseline = process.memoryUsage().arrayBuffers;
  // The cut runs in one synchronous call; what it still holds afterwards is its peak, as the
  // tables it reads are plain typed arrays released with it.
  const started = performance.now();
  const cut = trimMp4(bytes, from, to);
  const pageMs = performance.now() - started;
  const peak = process.memoryUsage().arrayBuffers;

  const copy = join(dir, 'copy.mp4');
  const copyStarted = performance.now();
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-ss', String(from / 1000), '-to', String(to / 1000), '-i', source, '-c', 'copy', copy]);
  const ffmpegMs = performance.now() - copyStarted;

  const mb = (n) => (n / (1024 * 1024)).toFixed(1);
  console.log(`source ${mb(bytes.length)} MB, asked ${from}-${to} ms`);
  console.log(`trimMp4        ${pageMs.toFixed(1)} ms, range ${cut.startMs}-${cut.endMs} ms, output ${mb(cut.bytes.length)} MB, peak extra ${mb(peak - baseline)} MB`);
  console.log(`ffmpeg -c copy ${ffmpegMs.toFixed(1)} ms (process included), output ${mb(statSync(copy).size)} MB`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
