// The guest's microphone: offered to the host's owner when the host takes a browser's
// microphone ("mic" in the status, allowed). The page's audio section is then send-receive from
// the start, and "Send my microphone" puts the captured track on its sender; mute sends
// silence, and a meter shows what the microphone hears. The pure parts come first.

// Whether the status lets this guest send its microphone.
export const mic_offered = (status) =>
  status?.state === 'admitted' && status?.mic !== null && typeof status?.mic === 'object' &&
  status.mic.allowed === true;

// The level of a block of samples (-1 to 1) for the meter: their RMS, scaled so that ordinary
// speech fills about half of it, at most 1.
export function mic_level(samples) {
  if (!samples || samples.length === 0) return 0;
  let sum = 0;
  for (const v of samples) sum += v * v;
  return Math.min(1, Math.sqrt(sum / samples.length) * 4);
}

// What the microphone asks of the browser: a voice, cleaned as for a call.
export const mic_constraints = {
  audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
  video: false,
};

// ---- In the page.

const by_id = (id) => document.getElementById(id);

// Shows the microphone's controls for the audio sender `sender()` (an RTCRtpSender, or null
// while the stream has none). Returns { stop }, which lets the microphone go and hides them.
export function start_mic(sender, media = navigator.mediaDevices) {
  const box = by_id('mic-box');
  const toggle = by_id('mic');
  const mute = by_id('mic-mute');
  const meter = by_id('mic-level');
  const note = by_id('mic-note');
  let track = null;
  let context = null;
  let timer = 0;
  let busy = false;

  const show = () => {
    toggle.textContent = track ? 'Stop my microphone' : 'Send my microphone';
    toggle.setAttribute('aria-pressed', track ? 'true' : 'false');
    mute.hidden = !track;
    meter.hidden = !track;
    mute.textContent = track && !track.enabled ? 'Unmute' : 'Mute';
    mute.setAttribute('aria-pressed', track && !track.enabled ? 'true' : 'false');
    if (!track) meter.value = 0;
  };
  const say = (text) => {
    note.textContent = text;
    note.hidden = !text;
  };
  const listen = (stream) => {
    try {
      context = new AudioContext();
      const analyser = context.createAnalyser();
      analyser.fftSize = 1024;
      context.createMediaStreamSource(stream).connect(analyser);
      const samples = new Float32Array(analyser.fftSize);
      timer = setInterval(() => {
        analyser.getFloatTimeDomainData(samples);
        meter.value = track && track.enabled ? mic_level(samples) : 0;
      }, 100);
    } catch {
      context = null; // no meter, the microphone still goes
    }
  };
  const release = () => {
    clearInterval(timer);
    timer = 0;
    if (context) context.close().catch(() => {});
    context = null;
    if (track) track.stop();
    track = null;
    const out = sender();
    if (out) out.replaceTrack(null).catch(() => {});
  };
  const send = async () => {
    const out = sender();
    if (!out || !media?.getUserMedia) {
      say("This browser can't send its microphone here.");
      return;
    }
    let stream;
    try {
      stream = await media.getUserMedia(mic_constraints);
    } catch (error) {
      say(error?.name === 'NotAllowedError' ? 'The browser was not allowed to use the microphone.'
                                            : 'No microphone could be opened.');
      return;
    }
    const [first] = stream.getAudioTracks();
    if (!first) {
      say('No microphone could be opened.');
      return;
    }
    try {
      await out.replaceTrack(first);
    } catch {
      first.stop();
      say("The microphone couldn't be sent.");
      return;
    }
    track = first;
    // A microphone unplugged ends the track: the page says so and lets it go.
    track.addEventListener('ended', () => {
      release();
      show();
      say('The microphone stopped.');
    });
    say('');
    listen(stream);
  };
  toggle.onclick = async () => {
    if (busy) return;
    busy = true;
    toggle.disabled = true;
    if (track) release(); else await send();
    busy = false;
    toggle.disabled = false;
    show();
  };
  mute.onclick = () => {
    if (!track) return;
    track.enabled = !track.enabled;
    show();
  };
  box.hidden = false;
  say('');
  show();
  return {
    stop() {
      release();
      toggle.onclick = null;
      mute.onclick = null;
      box.hidden = true;
      say('');
    },
  };
}
