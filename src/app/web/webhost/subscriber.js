// The guest side of one browser-room connection: its hello, the answer to the host's offer,
// the tracks as one stream, candidates both ways, view reports when they change, and the
// picture's statistics.

import { receiveCodecs } from './publisher.js';
import { codecName } from './cloud.js';

const sameView = (a, b) => Boolean(a && b) && a.width === b.width && a.height === b.height && a.dpr === b.dpr && a.hidden === b.hidden;

export class Subscriber {
  // send(data): a signal to the host; onStream(stream); onState(state) with connecting / live /
  // failed; onBye(reason); onSource(source).
  constructor({ send, iceServers = [], view = null, prefs = {}, onStream = () => {}, onState = () => {}, onBye = () => {}, onSource = () => {} } = {}) {
    Object.assign(this, { send, iceServers, view, prefs, onStream, onState, onBye, onSource });
    this.pc = null;
    this.stream = null;
    this.early = [];
    this.answered = false;
    this.closed = false;
    this.codec = null;
  }

  start() {
    const pc = new RTCPeerConnection({ iceServers: this.iceServers });
    this.pc = pc;
    this.stream = new MediaStream();
    pc.ontrack = (event) => {
      if (this.pc !== pc) return;
      if (!this.stream.getTracks().includes(event.track)) this.stream.addTrack(event.track);
      this.onStream(this.stream);
    };
    pc.onicecandidate = (event) => {
      if (this.pc === pc) this.send({ kind: 'ice', candidate: event.candidate ? event.candidate.toJSON() : null });
    };
    pc.onconnectionstatechange = () => {
      if (this.pc !== pc) return;
      if (pc.connectionState === 'connected') this.onState('live');
      else if (pc.connectionState === 'failed') this.onState('failed');
    };
    this.onState('connecting');
    this.send({ kind: 'hello', codecs: receiveCodecs(), view: this.view, prefs: { codec: this.prefs.codec ?? null, data_saver: this.prefs.data_saver === true } });
  }

  async signal(data) {
    const pc = this.pc;
    if (!pc || this.closed || !data || typeof data !== 'object') return;
    try {
      if (data.kind === 'offer' && typeof data.sdp === 'string') {
        this.codec = typeof data.codec === 'string' ? data.codec : null;
        await pc.setRemoteDescription({ type: 'offer', sdp: data.sdp });
        if (this.pc !== pc) return;
        this.answered = true;
        for (const candidate of this.early.splice(0)) await pc.addIceCandidate(candidate).catch(() => {});
        const answer = await pc.createAnswer();
        await pc.setLocalDescription(answer);
        if (this.pc === pc) this.send({ kind: 'answer', sdp: pc.localDescription.sdp });
      } else if (data.kind === 'ice') {
        if (!this.answered) this.early.push(data.candidate ?? null);
        else await pc.addIceCandidate(data.candidate ?? null).catch(() => {});
      } else if (data.kind === 'source') {
        this.onSource({ width: data.width, height: data.height, surface: data.surface, audio: data.audio === true });
      } else if (data.kind === 'bye') {
        this.onBye(typeof data.reason === 'string' ? data.reason : 'stopped');
      }
    } catch {
      if (this.pc === pc) this.onState('failed');
    }
  }

  // Reports what the page displays, only when it changed.
  setView(view) {
    if (sameView(this.view, view)) return;
    this.view = { ...view };
    if (this.pc) this.send({ kind: 'view', ...this.view });
  }

  // "<w>×<h> · <fps> fps · <codec> · <rtt> ms", the round trip from the nominated pair.
  async stats() {
    if (!this.pc) return null;
    const report = await this.pc.getStats();
    let video = null;
    let rtt = null;
    const codecs = new Map();
    report.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') video = s;
      if (s.type === 'codec') codecs.set(s.id, s.mimeType);
      if (s.type === 'candidate-pair' && s.nominated && typeof s.currentRoundTripTime === 'number') rtt = s.currentRoundTripTime;
    });
    if (!video || !(video.frameWidth > 0)) return null;
    const codec = codecName(codecs.get(video.codecId) ?? this.codec);
    const parts = [`${video.frameWidth}×${video.frameHeight}`, `${Math.round(video.framesPerSecond ?? 0)} fps`, codec];
    if (rtt !== null) parts.push(`${Math.round(rtt * 1000)} ms`);
    return { width: video.frameWidth, height: video.frameHeight, fps: video.framesPerSecond ?? 0, codec, rtt, text: parts.join(' · ') };
  }

  close() {
    this.closed = true;
    this.pc?.close();
    this.pc = null;
  }
}
