// The page's MP4 cutter against Debian's ffmpeg and ffprobe: files made here from lavfi test
// sources, read and cut in node, the cuts read back and decoded whole by ffmpeg.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { readMp4, trimMp4, cutMarks } from '../../web/shell/mp4-cut.js';

let dir;
const files = {};
const ERRORS = new Set(['Not an MP4 file', 'Not an MP4 clip', 'The clip has no picture']);

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
}

const VIDEO = ['-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=30'];
const AUDIO = ['-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000'];
const X264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];

function make(name, args) {
  const file = join(dir, `${name}.mp4`);
  ffmpeg([...args, file]);
  files[name] = file;
}

// Turns every stco into co64. moov sits after mdat in ffmpeg's default layout, so growing it
// moves no sample.
function toCo64(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const walk = (start, end) => {
    const out = [];
    for (let at = start; at < end;) {
      const size = view.getUint32(at);
      const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
      if (['moov', 'trak', 'mdia', 'minf', 'stbl'].includes(type)) {
        const body = Buffer.concat(walk(at + 8, at + size));
        const head = Buffer.alloc(8);
        head.writeUInt32BE(body.length + 8);
        head.write(type, 4, 'latin1');
        out.push(head, body);
      } else if (type === 'stco') {
        const count = view.getUint32(at + 12);
        const box = Buffer.alloc(16 + 8 * count);
        box.writeUInt32BE(box.length);
        box.write('co64', 4, 'latin1');
        box.writeUInt32BE(count, 12);
        for (let i = 0; i < count; i += 1) box.writeBigUInt64BE(BigInt(view.getUint32(at + 16 + 4 * i)), 16 + 8 * i);
        out.push(box);
      } else {
        out.push(Buffer.from(bytes.subarray(at, at + size)));
      }
      at += size;
    }
    return out;
  };
  return Buffer.concat(walk(0, bytes.length));
}

function probe(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-count_packets', '-show_streams', '-show_format', '-of', 'json', file]);
  return JSON.parse(out);
}

function videoPackets(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time,flags', '-of', 'csv=p=0', file]);
  return String(out).trim().split('\n').map((line) => {
    const [pts, flags] = line.split(',');
    return { ms: Math.round(Number(pts) * 1000), key: flags.startsWith('K') };
  });
}

function decodesClean(file) {
  const run = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stderr, '', `${file} decodes with messages`);
}

function writeCut(name, cut) {
  const file = join(dir, `${name}.mp4`);
  writeFileSync(file, cut.bytes);
  return file;
}

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'tf-mp4-'));
  // H.264 with B-frames (ctts), AAC audio, a keyframe every 2 s.
  make('bframes_audio', [...VIDEO, ...AUDIO, '-t', '12', ...X264, '-bf', '2', '-g', '60', '-sc_threshold', '0', '-c:a', 'aac', '-b:a', '96k']);
  // No audio, keyframes at 0, 1.3, 4.1, 8 and 12 s.
  make('irregular', [...VIDEO, '-t', '14', ...X264, '-bf', '2', '-g', '1000', '-sc_threshold', '0', '-force_key_frames', '0,1.3,4.1,8,12']);
  // Every frame a keyframe: the muxer leaves out stss.
  make('intra', [...VIDEO, '-t', '3', ...X264, '-g', '1', '-bf', '0']);
  make('fragmented', [...VIDEO, '-t', '4', ...X264, '-g', '30', '-movflags', 'frag_keyframe+empty_moov']);
  files.co64 = join(dir, 'co64.mp4');
  writeFileSync(files.co64, toCo64(readFileSync(files.bframes_audio)));
});

after(() => rmSync(dir, { recursive: true, force: true }));

test('readMp4 tells what ffprobe tells', () => {
  for (const name of ['bframes_audio', 'irregular', 'intra', 'co64']) {
    const info = readMp4(readFileSync(files[name]));
    const probed = probe(files[name]);
    const video = probed.streams.find((s) => s.codec_type === 'video');
    assert.deepEqual([info.width, info.height], [video.width, video.height], name);
    assert.ok(Math.abs(info.durationMs - Number(video.duration) * 1000) <= 1, `${name}: ${info.durationMs} vs ${video.duration}`);
    const keys = videoPackets(files[name]).filter((p) => p.key).map((p) => p.ms).sort((a, b) => a - b);
    assert.deepEqual(info.keyframesMs, keys, name);
    assert.equal(info.tracks.length, probed.streams.length, name);
  }
  const intra = readMp4(readFileSync(files.intra));
  assert.equal(intra.tracks[0].hasStss, false);
  assert.equal(intra.keyframesMs.length, 90);
  assert.equal(cutMarks(intra.keyframesMs, intra.durationMs).length, 91, 'every frame of an all-intra file is a cut point');
  const irregular = readMp4(readFileSync(files.irregular));
  assert.deepEqual(cutMarks(irregular.keyframesMs, irregular.durationMs), [0, 1300, 4100, 8000, 12000, 14000]);
});

test('a fragmented file or one without a picture is refused with the words the page shows', () => {
  assert.throws(() => readMp4(readFileSync(files.fragmented)), { message: 'The clip has no picture' });
  assert.throws(() => trimMp4(readFileSync(files.fragmented), 0, 1000), { message: 'The clip has no picture' });
  assert.throws(() => readMp4(Uint8Array.from([0, 0, 0, 4, 0x66, 0x74, 0x79, 0x70])), { message: 'Not an MP4 file' });
  assert.throws(() => readMp4(new Uint8Array(16)), { message: 'Not an MP4 clip' });
  const ftypOnly = readFileSync(files.intra).subarray(0, 32);
  assert.throws(() => readMp4(ftypOnly), { message: /Not an MP4/ });
});

test('cuts start on a keyframe at or before the start, keep every stream and decode clean', () => {
  const cases = [
    ['bframes_audio', 3000, 9000],
    ['bframes_audio', 0, 12000],
    ['irregular', 10000, 13000],
    ['irregular', 4100, 6000],
    ['intra', 1033, 2000],
    ['co64', 5000, 11000],
  ];
  for (const [name, from, to] of cases) {
    const source = readFileSync(files[name]);
    const info = readMp4(source);
    const untouched = Buffer.from(source);
    const cut = trimMp4(source, from, to);
    assert.ok(untouched.equals(source), `${name}: the source is left as it was`);
    assert.ok(cut.startMs <= from && info.keyframesMs.includes(cut.startMs), `${name} ${from}: starts at ${cut.startMs}`);
    assert.ok(cut.endMs >= Math.min(to, info.durationMs) - 34 && cut.endMs <= to + 34, `${name} ${to}: ends at ${cut.endMs}`);
    const file = writeCut(`${name}-${from}`, cut);
    const probed = probe(file);
    assert.equal(probed.streams.length, probe(files[name]).streams.length, name);
    const video = probed.streams.find((s) => s.codec_type === 'video');
    const frames = Math.round(((cut.endMs - cut.startMs) / 1000) * 30);
    assert.ok(Math.abs(Number(video.nb_read_packets) - frames) <= 1, `${name}: ${video.nb_read_packets} frames for ${frames}`);
    assert.ok(Math.abs(Number(probed.format.duration) * 1000 - (cut.endMs - cut.startMs)) <= 40, `${name}: ${probed.format.duration}`);
    const packets = videoPackets(file);
    assert.ok(packets[0].key, `${name}: first frame is a keyframe`);
    assert.equal(readMp4(cut.bytes).keyframesMs[0], 0);
    decodesClean(file);
  }
  // Keyframes at 8 and 12 s: a cut from 10 s starts at 8 s and says so.
  const cut = trimMp4(readFileSync(files.irregular), 10000, 13000);
  assert.deepEqual([cut.startMs, cut.endMs], [8000, 13000]);
});

test('audio that straddles the cut starts a sample early with an edit-list skip', () => {
  const source = readFileSync(files.bframes_audio);
  const info = readMp4(source);
  const audio = info.tracks.find((t) => t.handler === 'soun');
  const cut = trimMp4(source, 4000, 8000);
  const t0 = cut.startMs / 1000;
  let first = 0;
  while (audio.times[first] + audio.deltas[first] / audio.scale <= t0) first += 1;
  const skip = Math.round((t0 - audio.times[first]) * audio.scale);
  assert.ok(skip > 0 && skip < audio.deltas[first], `a straddling sample: skip ${skip}`);
  const out = readMp4(cut.bytes);
  const outAudio = out.tracks.find((t) => t.handler === 'soun');
  assert.equal(Math.round(outAudio.mediaStart * outAudio.scale), skip);
  assert.ok(Math.abs(outAudio.times[0] + skip / outAudio.scale) < 1e-9, 'the first sample lies the skip before the start');
  assert.ok(outAudio.count > 0 && Math.abs(outAudio.times[outAudio.count - 1] - (cut.endMs - cut.startMs) / 1000) < 0.05);
});

test('the large layout: 64-bit chunk offsets and mdat size; a small result from co64 writes stco', () => {
  const source = readFileSync(files.co64);
  const small = trimMp4(source, 2000, 6000);
  const text = (b) => Buffer.from(b).toString('latin1');
  assert.ok(text(small.bytes).includes('stco') && !text(small.bytes).includes('co64'));
  const large = trimMp4(source, 2000, 6000, { largeMedia: 1000 });
  assert.ok(text(large.bytes).includes('co64') && !text(large.bytes).includes('stco'));
  const file = writeCut('large', large);
  const probed = probe(file);
  assert.equal(probed.streams.length, 2);
  decodesClean(file);
  assert.deepEqual(readMp4(large.bytes).keyframesMs, readMp4(small.bytes).keyframesMs);
});

test('damaged tables fail with the page’s words, never hang or throw anything else', () => {
  let seed = 59;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  for (const name of ['bframes_audio', 'irregular', 'intra', 'co64']) {
    const source = readFileSync(files[name]);
    const moovAt = source.indexOf('moov') - 4;
    const moovEnd = moovAt + source.readUInt32BE(moovAt);
    for (let round = 0; round < 150; round += 1) {
      const bytes = Uint8Array.from(source);
      const view = new DataView(bytes.buffer);
      for (let k = 1 + Math.floor(random() * 3); k > 0; k -= 1) {
        const at = moovAt + Math.floor(random() * (moovEnd - moovAt - 4));
        if (random() < 0.5) bytes[at] = Math.floor(random() * 256);
        else view.setUint32(at, [0xffffffff, 0x7fffffff, 0, 1, 8, view.getUint32(at) * 2][Math.floor(random() * 6)] >>> 0);
      }
      for (const run of [() => readMp4(bytes), () => trimMp4(bytes, 1000, 2500)]) {
        try {
          run();
        } catch (error) {
          assert.ok(ERRORS.has(error.message), `${name} round ${round}: ${error.stack}`);
        }
      }
    }
  }
});
