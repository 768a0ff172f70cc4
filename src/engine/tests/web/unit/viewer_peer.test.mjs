// The viewer page's own peer connection without a browser: which path it takes for a
// browser's receive capabilities, what each answer of /whep means, the request it posts and
// the resource it ends, and the session against a scripted peer connection and fetch.
import { test } from "node:test";
import assert from "node:assert/strict";

import * as state from "../../../assets/webrtc_viewer_state.js";
import { mic_offered, mic_level } from "../../../assets/webrtc_viewer_mic.js";

const guest = "0123456789abcdef0123456789abcdef";
const viewer = "fedcba9876543210fedcba9876543210";

const h264 = (fmtp) => ({ mimeType: "video/H264", clockRate: 90000, sdpFmtpLine: fmtp });

test("the page plays over WebRTC only when the browser receives one of the host's codecs", () => {
  const chromium = [
    { mimeType: "video/VP8", clockRate: 90000 },
    { mimeType: "video/rtx", clockRate: 90000 },
    h264("level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"),
    h264("level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f"),
    { mimeType: "video/AV1", clockRate: 90000, sdpFmtpLine: "level-idx=5;profile=0;tier=0" },
  ];
  const cases = [
    { name: "a browser with Constrained Baseline, mode 1", codecs: chromium, host: ["h264"], want: true },
    { name: "the host's codecs unknown", codecs: chromium, host: undefined, want: true },
    { name: "without H.264 at all", codecs: [{ mimeType: "video/VP8" }, { mimeType: "video/VP9" }],
      host: ["h264"], want: false },
    { name: "H.264 in mode 0 only", codecs: [h264("packetization-mode=0;profile-level-id=42e01f")],
      host: ["h264"], want: false },
    { name: "H.264 without packetization-mode (mode 0)", codecs: [h264("profile-level-id=42e01f")],
      host: ["h264"], want: false },
    { name: "H.264 in mode 1 without a profile", codecs: [h264("packetization-mode=1")],
      host: ["h264"], want: true },
    { name: "only a profile the host does not send (High 4:4:4)",
      codecs: [h264("packetization-mode=1;profile-level-id=f4001f")], host: ["h264"], want: false },
    { name: "Main in capitals, spaces around the values",
      codecs: [h264(" packetization-mode = 1 ; profile-level-id = 4D001F")], host: ["h264"], want: true },
    { name: "AV1 from a host that encodes it", codecs: [{ mimeType: "video/AV1" }],
      host: ["h264", "av1"], want: true },
    { name: "AV1 from a host that does not", codecs: [{ mimeType: "video/AV1" }], host: ["h264"],
      want: false },
    { name: "HEVC from a host that encodes it", codecs: [{ mimeType: "video/H265" }],
      host: ["h264", "hevc"], want: true },
  ];
  for (const c of cases) {
    assert.equal(state.receives_host_video({ codecs: c.codecs }, c.host), c.want, c.name);
  }
  // A browser that cannot tell is taken at its offer.
  assert.equal(state.receives_host_video(null, ["h264"]), true);
  assert.equal(state.receives_host_video({}, ["h264"]), true);
});

test("each answer of /whep decides between playing, the socket, giving up and trying again", () => {
  const cases = [
    [201, "play"],
    [406, "fallback"], [400, "fallback"], [415, "fallback"], [413, "fallback"], [500, "fallback"],
    [404, "fallback"], [405, "fallback"], [501, "fallback"],
    [401, "refused"], [403, "refused"], [429, "refused"],
    [409, "retry"], [503, "retry"], [502, "retry"], [0, "retry"],
  ];
  for (const [status, want] of cases) assert.equal(state.whep_outcome(status), want, String(status));
  assert.equal(state.refusal_text(503, "host_unavailable:permission_denied"),
               "The host can't show its screen right now.");
  assert.equal(state.refusal_text(409, "The host isn't hosting right now."),
               "The host isn't hosting right now.");
  assert.equal(state.refusal_text(0, ""), "Lost the host's connection — trying again…");
  assert.equal(state.refusal_text(502, ""), "The host answered 502.");
});

test("the status document's ICE servers go to the peer connection as they came, bad ones left out", () => {
  const status = { ice_servers: [
    { urls: ["stun:stun.example:3478", "stun:other.example:19302"] },
    { urls: ["turn:relay.example:3478?transport=udp"], username: "44200:g1", credential: "c2VjcmV0" },
    { urls: [] }, { urls: [7] }, null, { username: "x" }, { urls: "stun:single.example" },
  ] };
  assert.deepEqual(state.ice_servers(status), [
    { urls: ["stun:stun.example:3478", "stun:other.example:19302"] },
    { urls: ["turn:relay.example:3478?transport=udp"], username: "44200:g1", credential: "c2VjcmV0" },
    { urls: "stun:single.example" },
  ]);
  assert.deepEqual(state.ice_servers({ state: "pending" }), []);
  assert.deepEqual(state.ice_servers(null), []);
});

test("the session's relative Location is resolved against /whep beside the page", () => {
  const cases = [
    ["https://10.0.0.2:47991/view#t=abc", `whep/${viewer}`, `https://10.0.0.2:47991/whep/${viewer}`],
    ["https://host.example/kestrove/view?s=1&g=2", `whep/${viewer}`,
     `https://host.example/kestrove/whep/${viewer}`],
    ["https://host.example/view", `/whep/${viewer}`, `https://host.example/whep/${viewer}`],
    ["https://host.example/view", "", ""],
    ["https://host.example/view", null, ""],
    ["", `whep/${viewer}`, ""],
  ];
  for (const [page, location, want] of cases) {
    assert.equal(state.whep_resource(location, page), want, `${page} + ${location}`);
  }
});

function reply(status, body, headers = {}) {
  const lower = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
  return { status, headers: { get: (name) => lower[name.toLowerCase()] ?? null },
           text: async () => body };
}

function script(answers) {
  const calls = [];
  globalThis.fetch = async (path, init = {}) => {
    calls.push({ path, method: init.method, headers: { ...init.headers }, body: init.body,
                 keepalive: init.keepalive });
    const answer = typeof answers === "function" ? answers(path, init) : answers;
    if (answer instanceof Error) throw answer;
    return answer;
  };
  return calls;
}

test("the offer goes to /whep with the guest's token and id, the answer with its resource", async () => {
  const calls = script(reply(201, "v=0 answer", { Location: `whep/${viewer}` }));
  const posted = await state.post_whep("v=0 offer", "tok-1", guest, "https://h.example:1/view#t=x");
  assert.deepEqual(calls, [{ path: "whep", method: "POST", body: "v=0 offer", keepalive: undefined,
    headers: { "Content-Type": "application/sdp", Authorization: "Bearer tok-1", "X-Guest-Id": guest } }]);
  assert.deepEqual(posted, { status: 201, answer: "v=0 answer", message: "",
                             resource: `https://h.example:1/whep/${viewer}` });

  script(reply(406, "The browser did not offer H.264 (packetization-mode=1)."));
  assert.deepEqual(await state.post_whep("v=0", "tok-1", guest, "https://h/view"),
    { status: 406, answer: "", resource: "",
      message: "The browser did not offer H.264 (packetization-mode=1)." });

  script(new TypeError("Failed to fetch"));
  assert.equal((await state.post_whep("v=0", "tok-1", guest, "https://h/view")).status, 0);
});

test("ending a session deletes its resource, kept alive past the page; nothing without one", async () => {
  const calls = script(reply(200, ""));
  assert.equal(await state.delete_whep(`https://h/whep/${viewer}`), 200);
  assert.deepEqual(calls.map((c) => [c.path, c.method, c.keepalive]),
                   [[`https://h/whep/${viewer}`, "DELETE", true]]);
  assert.equal(await state.delete_whep(""), 0);
  assert.equal(calls.length, 1);
  script(new TypeError("Failed to fetch"));
  assert.equal(await state.delete_whep(`https://h/whep/${viewer}`), 0);
});

test("relative pointer motion is type 2 with two little-endian 16-bit moves, cut to their range", () => {
  const cases = [
    [[3, -4], [2, 3, 0, 0xfc, 0xff]],
    [[0, 0], [2, 0, 0, 0, 0]],
    [[40000, -40000], [2, 0xff, 0x7f, 0x00, 0x80]],
    [[1.6, NaN], [2, 2, 0, 0, 0]],
  ];
  for (const [[dx, dy], want] of cases) {
    assert.deepEqual([...state.motion_message(dx, dy)], want, `${dx}, ${dy}`);
  }
});

test("the page's figures count decoded frames, the host's sound in 20 ms frames and the jitter buffer", () => {
  const report = new Map([
    ["v", { type: "inbound-rtp", kind: "video", framesDecoded: 75, jitterBufferDelay: 1.5,
            jitterBufferEmittedCount: 74 }],
    ["a", { type: "inbound-rtp", kind: "audio", totalSamplesReceived: 48000 * 3, concealedSamples: 9600,
            jitterBufferDelay: 99, jitterBufferEmittedCount: 99 }],
    ["o", { type: "outbound-rtp", kind: "audio", totalSamplesReceived: 99999 }],
    ["c", { type: "codec" }],
  ]);
  const none = { frames_decoded: 0, audio_frames: 0, jitter_buffer_ms_total: 0, jitter_buffer_frames: 0 };
  assert.deepEqual(state.peer_figures(report),
                   { frames_decoded: 75, audio_frames: 140, jitter_buffer_ms_total: 1500, jitter_buffer_frames: 74 });
  assert.deepEqual(state.peer_figures(new Map()), none);
  assert.deepEqual(state.peer_figures(null), none);
});

test("the microphone is offered only to an admitted guest whose status allows it", () => {
  const mic = { allowed: true, rendering: false, device: "", problem: "" };
  const cases = [
    [{ state: "admitted", mic }, true],
    [{ state: "admitted", mic: { ...mic, allowed: false } }, false],
    [{ state: "admitted", mic: null }, false],
    [{ state: "admitted" }, false],
    [{ state: "pending", mic }, false],
    [null, false],
  ];
  for (const [status, want] of cases) assert.equal(mic_offered(status), want, JSON.stringify(status));
  assert.equal(mic_level(new Float32Array(0)), 0);
  assert.equal(mic_level(new Float32Array(64)), 0);
  assert.ok(Math.abs(mic_level(Float32Array.from({ length: 64 }, (_, i) => (i % 2 ? 0.1 : -0.1))) - 0.4) < 1e-6);
  assert.equal(mic_level(Float32Array.from({ length: 64 }, () => 0.9)), 1);
});

// ---- The session against a scripted peer connection.

globalThis.MediaStream ??= class {
  constructor(tracks) { this.tracks = tracks; }
  getTracks() { return this.tracks; }
};

class fake_pc_t extends EventTarget {
  constructor(config, log, { gather = "complete", srflx_ms = 0, answer_fails = false } = {}) {
    super();
    this.config = config;
    this.log = log;
    this.gather = gather;
    this.srflx_ms = srflx_ms;
    this.answer_fails = answer_fails;
    this.transceivers = [];
    this.connectionState = "new";
    this.iceGatheringState = "new";
    this.closed = false;
  }
  addTransceiver(kind, init) {
    const t = { kind, direction: init.direction, sender: { kind }, receiver: { track: { kind } } };
    this.transceivers.push(t);
    this.log.push(`transceiver ${kind} ${init.direction}`);
    return t;
  }
  async createOffer() {
    this.log.push("offer");
    return { type: "offer", sdp: "v=0 offer" };
  }
  async setLocalDescription(d) {
    this.localDescription = { type: d.type, sdp: `${d.sdp} with candidates` };
    this.iceGatheringState = "gathering";
    if (this.gather === "complete") {
      setTimeout(() => {
        this.iceGatheringState = "complete";
        this.dispatchEvent(new Event("icegatheringstatechange"));
      }, 5);
    } else if (this.gather === "srflx") {
      setTimeout(() => this.candidate("srflx"), 5);
    } else if (this.gather === "host") {
      // A STUN server that never answers: host candidates and no end of gathering; with
      // `srflx_ms`, one that answers that much later.
      setTimeout(() => this.candidate("host"), 5);
      if (this.srflx_ms) setTimeout(() => this.candidate("srflx"), 5 + this.srflx_ms);
    }
  }
  candidate(type) {
    const e = new Event("icecandidate");
    e.candidate = { candidate: type === "srflx"
      ? "candidate:1 1 udp 1 198.51.100.7 4000 typ srflx raddr 10.0.0.2"
      : "candidate:2 1 udp 2 10.0.0.2 4000 typ host" };
    this.log.push(`candidate ${type}`);
    this.dispatchEvent(e);
  }
  async setRemoteDescription(d) {
    this.log.push(`answer ${d.type} ${d.sdp}`);
    if (this.answer_fails) throw new Error("Failed to set remote answer sdp");
  }
  getReceivers() { return this.transceivers.map((t) => t.receiver); }
  async getStats() {
    return new Map([["v", { type: "inbound-rtp", kind: "video", framesDecoded: 12 }]]);
  }
  close() {
    this.closed = true;
    this.log.push("close");
  }
  move(state) {
    this.connectionState = state;
    this.dispatchEvent(new Event("connectionstatechange"));
  }
}

function session(options = {}) {
  const log = [];
  const states = [];
  let pc = null;
  const waiting = [];
  const heard = (name) => new Promise((resolve) => waiting.push({ name, resolve }));
  const controller = state.play_over_peer({
    token: "tok-1", guest_id: guest, ice: [{ urls: ["stun:stun.example:3478"] }],
    send_audio: options.send_audio ?? false,
    open_channels: (peer) => {
      log.push("channels");
      return () => log.push("channels stopped");
    },
    on_state: (name, detail) => {
      states.push([name, detail]);
      for (const w of waiting.filter((x) => x.name === name)) w.resolve(detail);
    },
    page_href: "https://h.example:1/view#t=x",
    make_peer: (config) => (pc = new fake_pc_t(config, log, options)),
    gather_ms: options.gather_ms ?? 2000,
    reflexive_ms: options.reflexive_ms,
    connect_ms: options.connect_ms ?? 60000,
  });
  return { controller, log, states, heard, pc: () => pc };
}

test("a session opens its channels before the offer, posts it gathered and plays the answer", async () => {
  const calls = script((path, init) => init.method === "POST"
    ? reply(201, "v=0 answer", { Location: `whep/${viewer}` }) : reply(200, ""));
  const s = session();
  const answered = await s.heard("answered");
  assert.deepEqual(s.pc().config, { iceServers: [{ urls: ["stun:stun.example:3478"] }] });
  assert.deepEqual(s.log, ["channels", "transceiver video recvonly", "transceiver audio recvonly",
                           "offer", "answer answer v=0 answer"]);
  assert.equal(calls[0].body, "v=0 offer with candidates");
  assert.deepEqual(answered.stream.getTracks().map((t) => t.kind), ["video", "audio"]);
  assert.equal(s.controller.audio_sender(), null);

  s.pc().move("connecting");
  s.pc().move("connected");
  assert.deepEqual(s.states.map(([n]) => n), ["answered", "open"]);
  assert.deepEqual(await s.controller.figures(),
                   { frames_decoded: 12, audio_frames: 0, jitter_buffer_ms_total: 0, jitter_buffer_frames: 0 });

  // Leaving ends the resource the answer named, and the connection.
  assert.equal(await s.controller.stop(), 200);
  assert.deepEqual(calls.slice(1).map((c) => [c.method, c.path, c.keepalive]),
                   [["DELETE", `https://h.example:1/whep/${viewer}`, true]]);
  assert.deepEqual(s.log.slice(-2), ["channels stopped", "close"]);
  assert.equal(await s.controller.figures(), null);
  // Nothing is heard after the end.
  s.pc().move("failed");
  assert.deepEqual(s.states.map(([n]) => n), ["answered", "open"]);
});

test("an owner allowed the microphone offers its audio send-receive and gets the sender", async () => {
  script(reply(201, "v=0 answer", { Location: `whep/${viewer}` }));
  const s = session({ send_audio: true });
  await s.heard("answered");
  assert.ok(s.log.includes("transceiver audio sendrecv"));
  assert.equal(s.controller.audio_sender().kind, "audio");
  await s.controller.stop();
});

test("a reflexive candidate ends the wait for a gathering that does not complete", async () => {
  const calls = script(reply(201, "v=0 answer", { Location: `whep/${viewer}` }));
  const started = Date.now();
  const s = session({ gather: "srflx", gather_ms: 5000 });
  await s.heard("answered");
  assert.ok(Date.now() - started < 2000, "the offer waited for the whole gathering time");
  assert.equal(calls.length, 1);
  await s.controller.stop();
});

test("an offer waits for a reflexive candidate a few of the page's round trips, and no longer", async () => {
  const waits = [[-1, 500], [undefined, 500], [NaN, 500], [0, 100], [20, 100], [40, 160],
                 [110, 440], [125, 500], [900, 500]];
  for (const [round_trip, want] of waits) {
    assert.equal(state.reflexive_wait_ms(round_trip), want, String(round_trip));
  }

  // A STUN server that answers 300 ms after the first candidate: a wait of 100 ms has the
  // offer go without it, long before the gathering's own time is up; one of 400 ms, and the
  // half second without round trips, have its candidate in the offer.
  const cases = [{ reflexive_ms: 100, want: ["candidate host", "posted", "candidate srflx"] },
                 { reflexive_ms: 400, want: ["candidate host", "candidate srflx", "posted"] },
                 { reflexive_ms: undefined, want: ["candidate host", "candidate srflx", "posted"] }];
  for (const c of cases) {
    let s = null;
    const calls = script((path, init) => {
      if (init.method === "POST") s.log.push("posted");
      return reply(201, "v=0 answer", { Location: `whep/${viewer}` });
    });
    const started = Date.now();
    s = session({ gather: "host", srflx_ms: 300, reflexive_ms: c.reflexive_ms, gather_ms: 5000 });
    await s.heard("answered");
    assert.ok(Date.now() - started < 2000, "the offer waited for the whole gathering time");
    while (!s.log.includes("candidate srflx")) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(s.log.filter((l) => l.startsWith("candidate") || l === "posted"), c.want,
                     String(c.reflexive_ms));
    assert.equal(calls.length, 1);
    await s.controller.stop();
  }
});

test("refusals come back with what the page does about them, and leave no connection", async () => {
  const cases = [
    { status: 406, body: "The browser did not offer H.264 (packetization-mode=1).", outcome: "fallback" },
    { status: 401, body: "This invite link is invalid, expired or revoked.", outcome: "refused" },
    { status: 403, body: "Join from the invite page.", outcome: "refused" },
    { status: 429, body: "Too many invalid attempts. Try again later.", outcome: "refused" },
    { status: 409, body: "The host isn't hosting right now.", outcome: "retry" },
    { status: 503, body: "The host already has the maximum number of viewers.", outcome: "retry" },
  ];
  for (const c of cases) {
    const calls = script(reply(c.status, c.body));
    const s = session();
    const refused = await s.heard("refused");
    assert.deepEqual(refused, { status: c.status, message: c.body, outcome: c.outcome }, String(c.status));
    assert.ok(s.pc().closed, `${c.status}: the connection stays open`);
    assert.equal(await s.controller.stop(), 0, `${c.status}: a resource was deleted`);
    assert.equal(calls.length, 1);
  }
});

test("an answer the browser cannot apply falls back to the socket and ends its resource", async () => {
  const calls = script((path, init) => init.method === "POST"
    ? reply(201, "v=0 answer", { Location: `whep/${viewer}` }) : reply(200, ""));
  const s = session({ answer_fails: true });
  const refused = await s.heard("refused");
  assert.equal(refused.outcome, "fallback");
  assert.ok(s.pc().closed);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(calls.map((c) => c.method), ["POST", "DELETE"]);
});

test("a connection that stops hearing the host says so, and is open again when it comes back", async () => {
  script(reply(201, "v=0 answer", { Location: `whep/${viewer}` }));
  const s = session();
  await s.heard("answered");
  s.pc().move("connected");
  s.pc().move("disconnected");
  s.pc().move("connected");
  assert.deepEqual(s.states.map(([n]) => n), ["answered", "open", "disconnected", "open"]);
  await s.controller.stop();
});

test("a connection that fails is lost once; one that closes too", async () => {
  for (const end of ["failed", "closed"]) {
    script(reply(201, "v=0 answer", { Location: `whep/${viewer}` }));
    const s = session();
    await s.heard("answered");
    s.pc().move("connected");
    s.pc().move(end);
    s.pc().move(end);
    assert.deepEqual(s.states.map(([n]) => n), ["answered", "open", "lost"], end);
    assert.deepEqual(s.states[2][1], { was_open: true }, end);
    await s.controller.stop();
  }
});

test("an answered connection that never comes up is lost as one that never was open", async () => {
  script(reply(201, "v=0 answer", { Location: `whep/${viewer}` }));
  const s = session({ connect_ms: 30 });
  await s.heard("answered");
  s.pc().move("checking");
  const lost = await s.heard("lost");
  assert.deepEqual(lost, { was_open: false });
  // Coming up late changes nothing: the page has moved on.
  s.pc().move("connected");
  assert.deepEqual(s.states.map(([n]) => n), ["answered", "lost"]);
  await s.controller.stop();
});
