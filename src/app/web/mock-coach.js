// The simulated bridge's marks scene: the people scene with each person's Coach state — one
// asking to draw, one holding Point & draw, one whose device shows no marks — and a squad
// watcher whose snapshot says it asks (a squad view never draws).
import { peopleScene } from './mock-people.js';

const COACH = {
  'g-phone': { point_draw: false, sees: true, asks_draw: true, colour: 'teal' },
  'g-pell': { point_draw: true, sees: true, asks_draw: false, colour: 'amber' },
  'g-ostin': { point_draw: false, sees: false, asks_draw: false, colour: 'rose' },
};

export function marksScene(world) {
  peopleScene(world);
  for (const guest of world.guests) if (COACH[guest.id]) guest.coach = { ...COACH[guest.id] };
  world.guests.push({
    id: 'g-squad', name: 'Tamsin', state: 'connected', friend_id: '731004', permissions: { gamepad: false, keyboard: false, mouse: false, keyboard_as_controller: false },
    activity: 'idle', rtt_ms: 9, connection: 'lan', intent: 'watch', squad_role: 'tile', stream: { height: 720, fps: 30, bitrate_kbps: 4000 },
    coach: { point_draw: false, sees: true, asks_draw: true, colour: 'sky' },
  });
  world.hosting.streaming = world.guests.filter((g) => g.state === 'connected').length;
}
