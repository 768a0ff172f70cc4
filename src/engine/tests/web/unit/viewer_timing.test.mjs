// The page's timing of the frames it shows against the host's capture, fed the clock pongs the
// host sends and the frame descriptions the browser gives: the offset from the quickest
// answer, the RTP time carried to host time across its wrap, and what it leaves alone; and the
// figures' means of the last seconds beside their totals.
import { test } from "node:test";
import assert from "node:assert/strict";

import { clock_ping_message, picture_timing, recent_means } from "../../../assets/webrtc_viewer_state.js";

// The host's answer to ping `id`, its times in microseconds of its clock.
function pong(id, received_us, sent_us, anchor_us) {
  const bytes = new Uint8Array(32);
  const view = new DataView(bytes.buffer);
  bytes[0] = 0x94; bytes[1] = 1;
  view.setUint32(4, id, true);
  view.setBigUint64(8, BigInt(received_us), true);
  view.setBigUint64(16, BigInt(sent_us), true);
  view.setBigInt64(24, BigInt(anchor_us), true);
  return bytes.buffer; // a data channel hands over an ArrayBuffer
}

const id_of = (ping) => new DataView(ping.buffer).getUint32(4, true);

// A page whose clock reads `page.now`.
function page_with_clock() {
  const page = { now: 1000 };
  page.timing = picture_timing(() => page.now);
  return page;
}

test("a clock ping is type 31, version 1, with its id", () => {
  assert.deepEqual([...clock_ping_message(0x01020304)], [31, 1, 0, 0, 4, 3, 2, 1]);
});

test("a shown frame's capture to present comes from the quickest answer and the anchor", () => {
  const page = page_with_clock();
  const ahead_ms = 7_000_000; // the host's clock minus the page's
  const anchor_us = 6_900_000_000; // host time of RTP time 0
  // A slow answer whose way back took 40 ms more than its way there: an offset 20 ms off.
  const slow = id_of(page.timing.ping());
  page.now += 50;
  assert.equal(page.timing.pong(pong(slow, (page.now - 45 + ahead_ms) * 1000,
                                      (page.now - 45 + ahead_ms) * 1000, anchor_us)), true);
  // A quick, even one.
  const quick = id_of(page.timing.ping());
  page.now += 2;
  assert.equal(page.timing.pong(pong(quick, (page.now - 1 + ahead_ms) * 1000,
                                      (page.now - 1 + ahead_ms) * 1000, anchor_us)), true);
  // A frame captured 12 ms of host time after RTP time 0 plus 100 s, shown 35 ms later.
  const captured_ms = anchor_us / 1000 + 100_000 + 12;
  const rtp = (100_000 + 12) * 90;
  const presented = captured_ms + 35 - ahead_ms;
  page.timing.shown({ rtpTimestamp: rtp, presentationTime: presented, receiveTime: presented - 20 });
  const f = page.timing.figures();
  assert.equal(f.timed_frames, 1);
  assert.ok(Math.abs(f.capture_to_present_ms_total - 35) < 0.01, `${f.capture_to_present_ms_total}`);
  assert.equal(f.received_frames, 1);
  assert.ok(Math.abs(f.capture_to_receive_ms_total - 15) < 0.01, `${f.capture_to_receive_ms_total}`);
  assert.equal(f.clock_trip_ms, 2, "the quick answer's round trip");
});

test("the RTP time is carried across its wrap to the capture nearest before the present", () => {
  const ahead_ms = 50;
  const cases = [
    // [what, anchor in µs, ticks from RTP time 0 to the capture]
    ["no wrap yet", 1_000_000_000, 90_000],
    ["one wrap behind", 1_000_000_000, 2 ** 32 + 90_000],
    ["just before a wrap", 1_000_000_000, 2 ** 32 - 900],
    ["an anchor before the clock's start", -40_000_000_000, 2 * 2 ** 32 + 5],
  ];
  for (const [what, anchor_us, ticks] of cases) {
    const page = page_with_clock();
    const id = id_of(page.timing.ping());
    page.timing.pong(pong(id, (page.now + ahead_ms) * 1000, (page.now + ahead_ms) * 1000, anchor_us));
    const captured_ms = anchor_us / 1000 + ticks / 90;
    page.timing.shown({ rtpTimestamp: ticks % 2 ** 32, presentationTime: captured_ms + 20 - ahead_ms });
    const f = page.timing.figures();
    assert.equal(f.timed_frames, 1, what);
    assert.ok(Math.abs(f.capture_to_present_ms_total - 20) < 0.01, `${what}: ${f.capture_to_present_ms_total}`);
    assert.equal(f.received_frames, 0, `${what}: no arrival time given`);
  }
});

test("frames wait for the clock, and other messages and stray pongs change nothing", () => {
  const page = page_with_clock();
  const frame = { rtpTimestamp: 9000, presentationTime: 1010 };
  page.timing.shown(frame);
  assert.equal(page.timing.figures().timed_frames, 0, "no pong yet");
  assert.equal(page.timing.figures().clock_trip_ms, null, "no clock yet");

  assert.equal(page.timing.pong(new Uint8Array([0x89, 1, 2, 3, 4]).buffer), false, "a pong of a ping");
  assert.equal(page.timing.pong(new Uint8Array([0x94, 1, 0]).buffer), true, "a short clock pong");
  assert.equal(page.timing.pong(pong(77, 5000, 5000, 4000)), true, "an id never sent");
  page.timing.shown(frame);
  assert.equal(page.timing.figures().timed_frames, 0, "neither set the clock");

  // Before the host's media starts its anchor is 0: the offset is known, the anchor not.
  const id = id_of(page.timing.ping());
  page.timing.pong(pong(id, 5000, 5000, 0));
  page.timing.shown(frame);
  assert.equal(page.timing.figures().timed_frames, 0, "no anchor yet");
  page.timing.shown({ presentationTime: 1010 });
  page.timing.shown(null);

  const next = id_of(page.timing.ping());
  assert.notEqual(next, id, "each ping its own id");
  page.timing.pong(pong(next, 5000, 5000, 1000));
  page.timing.shown({ presentationTime: 1010 });
  assert.equal(page.timing.figures().timed_frames, 0, "a frame without an RTP time");
  page.timing.shown(frame);
  assert.equal(page.timing.figures().timed_frames, 1);
});

// Totals as the page's sources give them, `frames` frames of `ms` each in all.
const totals = (frames, present_ms, received = 0, receive_ms = 0, buffered = 0, buffer_ms = 0) => ({
  frames_decoded: frames, timed_frames: frames, capture_to_present_ms_total: frames * present_ms,
  received_frames: received, capture_to_receive_ms_total: received * receive_ms,
  jitter_buffer_frames: buffered, jitter_buffer_ms_total: buffered * buffer_ms,
});

test("the figures' means are of the last two seconds, and the totals stay beside them", () => {
  const clock = { now: 0 };
  const recent = recent_means(2000, () => clock.now);
  // From the start: 60 frames of 30 ms, 50 of them with an arrival 20 ms after capture.
  clock.now = 500;
  let f = recent({ ...totals(60, 30, 50, 20, 60, 4), clock_trip_ms: 1.5 });
  assert.deepEqual([f.capture_to_present_ms, f.capture_to_receive_ms, f.jitter_buffer_ms], [30, 20, 4]);
  assert.equal(f.capture_to_present_ms_total, 1800, "the total, under its own name");
  assert.equal(f.clock_trip_ms, 1.5, "other figures pass through");
  // Twice a second for a minute: 30 frames of 12 ms each time, the arrivals 10 ms and the
  // buffer 2 ms. The early frames fall out of the window; the totals keep growing.
  let t = totals(60, 30, 50, 20, 60, 4);
  for (let i = 0; i < 120; ++i) {
    clock.now += 500;
    const more = totals(30, 12, 30, 10, 30, 2);
    t = Object.fromEntries(Object.entries(t).map(([k, v]) => [k, v + more[k]]));
    f = recent(t);
  }
  assert.deepEqual([f.capture_to_present_ms, f.capture_to_receive_ms, f.jitter_buffer_ms], [12, 10, 2]);
  assert.equal(f.timed_frames, 60 + 120 * 30);
  assert.equal(f.capture_to_present_ms_total, 1800 + 120 * 30 * 12);
  // A picture that stands still times no frame: the means say nothing rather than something old.
  clock.now += 2500;
  f = recent(t);
  assert.deepEqual([f.capture_to_present_ms, f.capture_to_receive_ms, f.jitter_buffer_ms], [null, null, null]);
  // Frames again, one of 7.456 ms: rounded to hundredths.
  clock.now += 500;
  f = recent({ ...t, timed_frames: t.timed_frames + 1, capture_to_present_ms_total: t.capture_to_present_ms_total + 7.456 });
  assert.equal(f.capture_to_present_ms, 7.46);
  assert.equal(f.capture_to_receive_ms, null, "none of them with an arrival");
});

test("a stream that counts no timing, as over the socket, has no means", () => {
  const clock = { now: 0 };
  const recent = recent_means(2000, () => clock.now);
  clock.now = 500;
  const f = recent({ frames_decoded: 40, audio_frames: 25 });
  assert.deepEqual(f, { frames_decoded: 40, audio_frames: 25, capture_to_present_ms: null,
                        capture_to_receive_ms: null, jitter_buffer_ms: null });
});
