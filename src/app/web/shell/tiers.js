// The one rule that decides how far the host trusts a person, and the rights a friend has
// without asking.

export const TIER_GLYPH = Object.freeze({
  'trusted-device': 'shield',
  'trusted-friend': 'shield',
  link: 'link',
  asked: null,
});

// A tier in words, beside a person's name.
export const TIER_WORDS = Object.freeze({ 'trusted-device': 'Your device', 'trusted-friend': 'Trusted', link: 'Link', asked: '' });

function friendOf(guest, state) {
  if (!guest?.friend_id) return null;
  return (state?.friends || []).find((friend) => friend.id === guest.friend_id) || null;
}

export function personTier(guest, state) {
  const myId = state?.identity?.id;
  // With a device key only the engine's own word counts: an account id alone is no proof.
  const mine = guest?.device ? guest.owner === true
    : guest?.owner === true || (Boolean(myId) && guest?.friend_id === myId);
  if (mine) return 'trusted-device';
  const friend = friendOf(guest, state);
  if (friend && (friend.auto_approve || (guest.intent === 'watch' && friend.watch_without_approval))) {
    return 'trusted-friend';
  }
  if (guest?.invite_id && !guest.friend_id) return 'link';
  return 'asked';
}

export function personName(guest) {
  return guest?.device?.name || guest?.name || '';
}

export function unattendedRights(friend) {
  if (!friend) return [];
  const defaults = friend.defaults || {};
  const rights = [];
  if (friend.auto_approve || friend.watch_without_approval) rights.push('watch');
  if (friend.auto_approve && defaults.gamepad) rights.push('gamepad');
  if (friend.auto_approve && (defaults.keyboard || defaults.mouse)) rights.push('kbm');
  if (friend.clip_without_approval) rights.push('clip');
  return rights;
}
