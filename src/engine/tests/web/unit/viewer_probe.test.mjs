// The page's answer to the host's path probe, fed the messages the host sends: packets of a
// step counted, the report's layout as the host reads it, and what is not the probe's.
import { test } from "node:test";
import assert from "node:assert/strict";

import { probe_answerer } from "../../../assets/webrtc_viewer_state.js";

function packet(probe, step, index, count, send_us) {
  const bytes = new Uint8Array(1000);
  const view = new DataView(bytes.buffer);
  bytes[0] = 141; bytes[1] = probe; bytes[2] = step;
  view.setUint16(4, index, true);
  view.setUint16(6, count, true);
  view.setUint32(8, send_us >>> 0, true);
  view.setUint32(12, 1000, true);
  return bytes;
}

function step_end(probe, step, count) {
  const bytes = new Uint8Array([142, probe, step, 0, count & 0xff, count >> 8]);
  return bytes.buffer; // a data channel hands over an ArrayBuffer
}

function read(report) {
  const view = new DataView(report.buffer);
  return { type: report[0], probe: report[1], step: report[2], received: view.getUint16(4, true),
           span_us: view.getUint32(8, true), bytes: view.getUint32(12, true),
           rise_us: view.getInt32(16, true), length: report.length };
}

// Feeds packets arriving at the page's times; the host's clock runs apart from the page's.
function run(arrivals, end) {
  const reports = [];
  let now = 0;
  const answer = probe_answerer((r) => reports.push(read(r)), () => now);
  for (const [at, message] of arrivals) {
    now = at;
    assert.equal(answer(message), true);
  }
  assert.equal(answer(end), true);
  return reports;
}

test("a step's report counts what arrived, over its span, and how far the delay rose", () => {
  const host = 4294967000; // the host's clock about to wrap in its low 32 bits
  const cases = [
    { name: "all on time", sent: [0, 8000, 16000, 24000], late: [0, 0, 0, 0],
      want: { received: 4, span_us: 24000, bytes: 4000, rise_us: 0 } },
    { name: "a queue filling", sent: [0, 8000, 16000, 24000], late: [0, 2000, 9000, 20000],
      want: { received: 4, span_us: 44000, bytes: 4000, rise_us: 20000 } },
    { name: "the first packet held up", sent: [0, 8000, 16000], late: [5000, 0, 0],
      want: { received: 3, span_us: 11000, bytes: 3000, rise_us: 0 } },
    { name: "one packet", sent: [0], late: [0], want: { received: 1, span_us: 0, bytes: 1000, rise_us: 0 } },
  ];
  for (const c of cases) {
    const page_start = 77000000;
    const arrivals = c.sent.map((s, j) => [page_start + s + c.late[j], packet(9, 2, j, c.sent.length, host + s)]);
    const reports = run(arrivals, step_end(9, 2, c.sent.length));
    assert.deepEqual(reports, [{ type: 26, probe: 9, step: 2, length: 20, ...c.want }], c.name);
  }
});

test("a step end with nothing of its step reports nothing received", () => {
  const reports = run([[10, packet(9, 1, 0, 2, 0)], [20, packet(9, 1, 1, 2, 10)]], step_end(9, 2, 2));
  assert.deepEqual(reports, [{ type: 26, probe: 9, step: 2, length: 20, received: 0, span_us: 0,
                               bytes: 0, rise_us: 0 }]);
  // A new probe id starts its own count even at the same step.
  const again = run([[10, packet(9, 0, 0, 2, 0)], [20, packet(10, 0, 0, 2, 10)]], step_end(10, 0, 2));
  assert.equal(again[0].received, 1);
});

test("other messages are not the probe's", () => {
  const reports = [];
  const answer = probe_answerer((r) => reports.push(r), () => 0);
  for (const message of [new Uint8Array([0x89, 1, 2, 3, 4]), new Uint8Array([141, 1]), new Uint8Array(0)]) {
    assert.equal(answer(message), false);
  }
  assert.equal(answer(new Uint8Array([141, 1, 0, 0, 0, 0, 0])), true); // too short to count
  assert.deepEqual(reports, []);
});
