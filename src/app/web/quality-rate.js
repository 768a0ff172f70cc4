// The frame-rate rule every side shares: Auto and Source are words (they travel as reserved
// protocol values), any other rate is a whole number sent exactly as chosen, never rounded to
// a preset.

export const MAX_RATE = 65534;
export const PRESET_RATES = ['auto', '30', '60', '120', '144', 'native'];

export function validRate(value) {
  if (value === 'auto' || value === 'native') return true;
  const text = String(value ?? '');
  return /^[1-9]\d*$/.test(text) && Number(text) <= MAX_RATE;
}
