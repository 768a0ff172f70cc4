// The host side of a browser room: the captured surface and one send-only peer connection per
// viewer (a mesh), each encoded for what that viewer displays within the shared upload.
// States: idle → picking → live → stopped (reason stopped / ended / closed), or error (denied,
// unsupported, failed).

import {
  BY_COMPRESSION, MAX_VIEWERS, chooseCodec, codecPreferences, encodingFor, sanitizeView, worthApplying,
} from './encoding.js';

export const POLL_MS = 2000;
const COUNTED = ['waiting', 'connecting', 'live', 'paused'];
const SURFACES = { monitor: 'screen', window: 'window', browser: 'tab' };

export function surfaceKind(displaySurface) {
  return SURFACES[displaySurface] ?? 'screen';
}

function videoCodecs(kind) {
  const found = [];
  for (const c of globalThis[kind]?.getCapabilities?.('video')?.codecs ?? []) {
    const mime = BY_COMPRESSION.find((m) => m.toLowerCase() === String(c.mimeType).toLowerCase());
    if (mime && !found.includes(mime)) found.push(mime);
  }
  return BY_COMPRESSION.filter((m) => found.includes(m));
}

// The video codecs this browser can send, and the ones it decodes (a guest's hello).
export const sendCodecs = () => videoCodecs('RTCRtpSender');
export const receiveCodecs = () => videoCodecs('RTCRtpReceiver');

// The codecs a WebRTC encoding probe at 1920×1080, 6 Mbps, 30 fps calls supported and
// power-efficient here.
async function hardwareCodecs(codecs) {
  const probe = globalThis.navigator?.mediaCapabilities;
  if (!probe?.encodingInfo) return [];
  const answers = await Promise.all(codecs.map((mime) => probe.encodingInfo({
    type: 'webrtc', video: { contentType: mime, width: 1920, height: 1080, bitrate: 6000000, framerate: 30 },
  }).then((info) => (info.supported && info.powerEfficient ? mime : null), () => null)));
  return answers.filter(Boolean);
}

export class Publisher {
  // send(guestId, data): a signal to one guest; onChange(): state or viewers moved;
  // onSource(source): the capture's size or surface changed.
  constructor({ send = () => {}, onChange = () => {}, onSource = () => {}, maxViewers = MAX_VIEWERS, iceServers = [] } = {}) {
    Object.assign(this, { send, onChange, onSource, maxViewers, iceServers });
    this.state = 'idle';
    this.reason = null;
    this.stream = null;
    this.source = null;
    this.viewers = new Map();
    this.poll = null;
    this.hostCodecs = [];
    this.hardware = [];
  }

  static supported() {
    return Boolean(globalThis.navigator?.mediaDevices?.getDisplayMedia && globalThis.RTCPeerConnection);
  }

  changed() {
    this.onChange();
  }

  // Runs straight from the click: the browser's picker needs the gesture.
  async start({ audio = true } = {}) {
    if (!Publisher.supported()) return this.fail('unsupported');
    this.state = 'picking';
    this.changed();
    let stream;
    try {
      stream = await navigator.mediaDevices.getDisplayMedia({
        video: { frameRate: { ideal: 30, max: 60 } },
        audio: audio ? { echoCancellation: false, noiseSuppression: false, autoGainControl: false } : false,
        systemAudio: 'include', selfBrowserSurface: 'exclude', surfaceSwitching: 'include', monitorTypeSurfaces: 'include',
      });
    } catch (error) {
      const name = error?.name;
      return this.fail(name === 'NotAllowedError' || name === 'AbortError' ? 'denied'
        : name === 'NotSupportedError' || name === 'TypeError' ? 'unsupported' : 'failed');
    }
    if (this.state !== 'picking') { // stopped while the picker was open
      for (const track of stream.getTracks()) track.stop();
      return false;
    }
    const video = stream.getVideoTracks()[0];
    if (!video) {
      for (const track of stream.getTracks()) track.stop();
      return this.fail('failed');
    }
    this.stream = stream;
    this.source = this.readSource();
    video.contentHint = this.source.surface === 'tab' ? 'motion' : 'detail';
    video.addEventListener('ended', () => this.stop('ended'));
    this.hostCodecs = sendCodecs();
    this.hardware = await hardwareCodecs(this.hostCodecs);
    if (this.state !== 'picking') return false;
    this.state = 'live';
    this.poll = setInterval(() => this.tick(), POLL_MS);
    this.changed();
    return true;
  }

  fail(reason) {
    this.state = 'error';
    this.reason = reason;
    this.changed();
    return false;
  }

  readSource() {
    const video = this.stream?.getVideoTracks()[0];
    const s = video?.getSettings?.() ?? {};
    return {
      width: s.width > 0 ? s.width : null,
      height: s.height > 0 ? s.height : null,
      frameRate: s.frameRate > 0 ? s.frameRate : null,
      displaySurface: s.displaySurface ?? 'monitor',
      surface: surfaceKind(s.displaySurface),
      audio: (this.stream?.getAudioTracks().length ?? 0) > 0,
    };
  }

  counted() {
    return [...this.viewers.values()].filter((v) => COUNTED.includes(v.state)).length;
  }

  // Lets a guest in: refused while not live or when the room is full.
  admit(id, name) {
    const known = this.viewers.get(id);
    if (known && COUNTED.includes(known.state)) {
      known.name = name ?? known.name;
      return true;
    }
    if (this.state !== 'live' || this.counted() >= this.maxViewers) return false;
    if (known) this.drop(known);
    this.viewers.set(id, { id, name: name ?? '', state: 'waiting', pc: null, codec: null, view: null, prefs: {}, encoding: null, early: [], answered: false, stats: null, sample: null });
    this.rebudget();
    this.changed();
    return true;
  }

  // A guest that left the room: its bye (when given) and its connection go.
  remove(id, bye = null) {
    const viewer = this.viewers.get(id);
    if (!viewer) return;
    if (bye) this.send(id, { kind: 'bye', reason: bye });
    this.drop(viewer);
    this.viewers.delete(id);
    this.rebudget();
    this.changed();
  }

  drop(viewer) {
    viewer.pc?.close();
    viewer.pc = null;
  }

  // One signal from a guest; signals for a connection already replaced are ignored.
  async signal(from, name, data) {
    if (!data || typeof data !== 'object') return;
    if (data.kind === 'hello') return this.hello(from, name, data);
    const viewer = this.viewers.get(from);
    if (!viewer?.pc) return;
    const pc = viewer.pc;
    try {
      if (data.kind === 'answer' && typeof data.sdp === 'string') {
        await pc.setRemoteDescription({ type: 'answer', sdp: data.sdp });
        if (viewer.pc !== pc) return;
        viewer.answered = true;
        for (const candidate of viewer.early.splice(0)) await pc.addIceCandidate(candidate).catch(() => {});
        await this.apply(viewer, true);
      } else if (data.kind === 'ice') {
        const candidate = data.candidate ?? null;
        if (!viewer.answered) viewer.early.push(candidate);
        else await pc.addIceCandidate(candidate).catch(() => {});
      } else if (data.kind === 'view') {
        viewer.view = sanitizeView(data);
        this.setLive(viewer);
        await this.apply(viewer);
      }
    } catch {
      if (viewer.pc === pc) this.setState(viewer, 'failed');
    }
  }

  async hello(from, name, data) {
    if (!this.viewers.has(from) || !COUNTED.includes(this.viewers.get(from).state)) {
      if (!this.admit(from, name)) {
        this.send(from, { kind: 'bye', reason: 'full' });
        return;
      }
    }
    const viewer = this.viewers.get(from);
    viewer.view = data.view ? sanitizeView(data.view) : null;
    viewer.prefs = { codec: data.prefs?.codec ?? null, data_saver: data.prefs?.data_saver === true };
    const codec = chooseCodec({ host: this.hostCodecs, guest: Array.isArray(data.codecs) ? data.codecs : [], hardware: this.hardware, pick: viewer.prefs.codec });
    if (!codec) {
      this.remove(from, 'no_codec');
      return;
    }
    this.drop(viewer);
    Object.assign(viewer, { codec, encoding: null, early: [], answered: false, stats: null, sample: null });
    const pc = new RTCPeerConnection({ iceServers: this.iceServers });
    viewer.pc = pc;
    this.setState(viewer, 'connecting');
    const video = this.stream.getVideoTracks()[0];
    const transceiver = pc.addTransceiver(video, { direction: 'sendonly', streams: [this.stream] });
    viewer.sender = transceiver.sender;
    const capabilities = globalThis.RTCRtpSender?.getCapabilities?.('video')?.codecs ?? [];
    try {
      transceiver.setCodecPreferences?.(codecPreferences(capabilities, codec));
    } catch {
      // Where the browser refuses the list, the offer carries every codec and the guest's answer picks.
    }
    for (const track of this.stream.getAudioTracks()) pc.addTransceiver(track, { direction: 'sendonly', streams: [this.stream] });
    pc.onicecandidate = (event) => {
      if (viewer.pc === pc) this.send(from, { kind: 'ice', candidate: event.candidate ? event.candidate.toJSON() : null });
    };
    pc.onconnectionstatechange = () => {
      if (viewer.pc !== pc) return;
      if (pc.connectionState === 'connected') this.setLive(viewer, true);
      else if (pc.connectionState === 'failed') this.setState(viewer, 'failed');
    };
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    if (viewer.pc !== pc) return;
    const { width, height, surface, audio } = this.source;
    this.send(from, { kind: 'source', width, height, surface, audio });
    this.send(from, { kind: 'offer', sdp: pc.localDescription.sdp, codec });
  }

  setState(viewer, state) {
    if (viewer.state === state) return;
    const counted = COUNTED.includes(viewer.state) !== COUNTED.includes(state);
    viewer.state = state;
    if (counted) this.rebudget();
    this.changed();
  }

  // Connected viewers are live, or paused while their tab is hidden.
  setLive(viewer, connected = false) {
    const up = connected || viewer.state === 'live' || viewer.state === 'paused';
    if (up) this.setState(viewer, viewer.view?.hidden ? 'paused' : 'live');
  }

  // Applies one viewer's encoding to its sender's first encoding; nothing to set before the
  // answer, and a failure waits for the next report or poll. One viewer's applies run in turn,
  // since a second read of the parameters before the first write lands would be refused.
  apply(viewer, forced = false) {
    viewer.applying = (viewer.applying ?? Promise.resolve()).then(() => this.applyNow(viewer, forced)).catch(() => {});
    return viewer.applying;
  }

  async applyNow(viewer, forced) {
    const sender = viewer.sender;
    if (!viewer.pc || !viewer.answered || !sender) return;
    const next = encodingFor({ source: this.source, view: viewer.view, codec: viewer.codec, dataSaver: viewer.prefs.data_saver, viewers: this.counted() });
    if (!worthApplying(viewer.encoding, next, forced)) return;
    const params = sender.getParameters();
    if (!params.encodings?.length) return;
    Object.assign(params.encodings[0], {
      active: next.active, scaleResolutionDownBy: next.scale, maxFramerate: next.fps, maxBitrate: next.kbps * 1000,
    });
    params.degradationPreference = this.source.surface === 'tab' ? 'balanced' : 'maintain-resolution';
    try {
      await sender.setParameters(params);
      viewer.encoding = next;
    } catch {
      // The next report or poll tries again.
    }
  }

  rebudget() {
    for (const viewer of this.viewers.values()) this.apply(viewer);
  }

  async tick() {
    if (this.state !== 'live') return;
    const now = this.readSource();
    if (now.width !== this.source.width || now.height !== this.source.height || now.surface !== this.source.surface) {
      this.source = now;
      this.onSource(now);
      for (const viewer of this.viewers.values()) {
        if (!viewer.pc || !viewer.answered) continue;
        this.send(viewer.id, { kind: 'source', width: now.width, height: now.height, surface: now.surface, audio: now.audio });
        this.apply(viewer, true);
      }
    }
    for (const viewer of this.viewers.values()) {
      if (!viewer.pc) continue;
      this.apply(viewer); // what failed to apply before tries again
      await this.sample(viewer).catch(() => {});
    }
    this.changed();
  }

  // The viewer's outbound video: frame size, rate, sent kbps since the last sample and the
  // browser's quality limitation.
  async sample(viewer) {
    const pc = viewer.pc;
    const report = await pc.getStats(viewer.sender?.track ?? null);
    let out = null;
    report.forEach((s) => {
      if (s.type === 'outbound-rtp' && s.kind === 'video' && (!out || (s.bytesSent ?? 0) > (out.bytesSent ?? 0))) out = s;
    });
    if (!out || viewer.pc !== pc) return;
    const at = out.timestamp;
    const bytes = out.bytesSent ?? 0;
    const last = viewer.sample;
    const kbps = last && at > last.at ? Math.round(((bytes - last.bytes) * 8) / (at - last.at)) : 0;
    viewer.sample = { at, bytes };
    const limitation = out.qualityLimitationReason && out.qualityLimitationReason !== 'none' ? out.qualityLimitationReason : null;
    viewer.stats = { width: out.frameWidth ?? 0, height: out.frameHeight ?? 0, fps: out.framesPerSecond ?? 0, kbps: Math.max(0, kbps), limitation };
  }

  // Stops the share: every viewer gets bye stopped (not when the cloud closed the room).
  stop(reason = 'stopped') {
    if (this.state === 'stopped' || this.state === 'error') return;
    const wasLive = this.state === 'live';
    this.state = 'stopped';
    this.reason = reason;
    clearInterval(this.poll);
    this.poll = null;
    for (const viewer of this.viewers.values()) {
      if (wasLive && reason !== 'closed') this.send(viewer.id, { kind: 'bye', reason: 'stopped' });
      this.drop(viewer);
    }
    this.viewers.clear();
    for (const track of this.stream?.getTracks() ?? []) track.stop();
    this.changed();
  }

  snapshot() {
    return {
      state: this.state,
      reason: this.reason,
      source: this.source && { ...this.source },
      viewers: [...this.viewers.values()].map((v) => ({ id: v.id, name: v.name, state: v.state, codec: v.codec, view: v.view && { ...v.view }, dataSaver: v.prefs.data_saver === true, stats: v.stats && { ...v.stats }, encoding: v.encoding && { ...v.encoding } })),
    };
  }
}
