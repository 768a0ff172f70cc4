// Share links: the engine's list (personal link first, then newest first), making, changing
// and revoking links, and the address of each link made on this device, kept because the
// engine shows a made link's address only once, in its create answer.

import * as engine from './engine.js';
import { ensureLoad, invalidate, loadInvites, loaded, putRead } from './reads.js';
import { fullPermissions, levelOf, levelOfRole, levelRole, permissionsFor } from './rights.js';

export const LINK_URLS_KEY = 'tallowfen.link-urls';
export const SEVERAL_DEFAULT = 4;

let clock = () => Date.now();
let kept = null;

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function nowSeconds() {
  return Math.floor(clock() / 1000);
}

// Read once per page: expired entries go, unreadable storage is an empty map.
function keptUrls() {
  if (kept) return kept;
  kept = new Map();
  try {
    const parsed = JSON.parse(storage()?.getItem(LINK_URLS_KEY) ?? '{}');
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      const now = nowSeconds();
      for (const [id, entry] of Object.entries(parsed)) {
        if (!entry || typeof entry.url !== 'string') continue;
        const expires = typeof entry.expires === 'number' ? entry.expires : null;
        if (expires !== null && expires <= now) continue;
        kept.set(id, { url: entry.url, expires });
      }
    }
  } catch {
    kept = new Map();
  }
  saveKept();
  return kept;
}

// A failed write is ignored: the addresses then last for the page's life.
function saveKept() {
  try {
    storage()?.setItem(LINK_URLS_KEY, JSON.stringify(Object.fromEntries(kept)));
  } catch {
    // kept in memory only
  }
}

export function resetLinksForTests(now = () => Date.now()) {
  clock = now;
  kept = null;
}

export function remember(body) {
  putRead('invites', body);
}

export function refreshLinks() {
  invalidate('invites');
  return ensureLoad('invites', loadInvites);
}

export function linksAnswer() {
  return loaded('invites')?.data ?? null;
}

export function knownLinks() {
  const list = Array.isArray(linksAnswer()?.invites) ? [...linksAnswer().invites] : [];
  return list.sort((a, b) => Number(Boolean(b.personal)) - Number(Boolean(a.personal)) || (Number(b.created) || 0) - (Number(a.created) || 0));
}

export function findLink(id) {
  return knownLinks().find((link) => link.id === id) || null;
}

export function linkUrl(id) {
  const entry = keptUrls().get(id);
  if (!entry) return null;
  if (entry.expires !== null && entry.expires <= nowSeconds()) return null;
  return entry.url;
}

export function keepUrl(id, url, expires) {
  keptUrls().set(id, { url, expires: typeof expires === 'number' ? expires : null });
  saveKept();
}

function forgetUrl(id) {
  if (keptUrls().delete(id)) saveKept();
}

// "Several" viewers: the host's own limit clamped to 2..16.
export function severalViewers(answer = linksAnswer()) {
  const max = Number(answer?.max_viewers);
  if (!Number.isFinite(max) || max <= 0) return SEVERAL_DEFAULT;
  return Math.min(16, Math.max(2, Math.round(max)));
}

export async function createLink({ label = '', level = 'view', maxViewers = 1, requireApproval = true, ttlMinutes = 60 } = {}) {
  const body = {
    label: String(label ?? '').trim(), ttl_minutes: ttlMinutes, max_viewers: maxViewers,
    role: levelRole(level), permissions: permissionsFor(level), require_approval: Boolean(requireApproval),
  };
  const answer = await engine.post('/api/webrtc/invites', body);
  const invite = answer?.invite ?? null;
  const url = typeof answer?.url === 'string' && answer.url ? answer.url : null;
  if (invite?.id && url) keepUrl(invite.id, url, invite.expires);
  return { invite, url };
}

export function updateLink(id, { level, requireApproval } = {}) {
  const body = {};
  if (level) Object.assign(body, { role: levelRole(level), permissions: permissionsFor(level) });
  if (requireApproval !== undefined) body.require_approval = Boolean(requireApproval);
  return engine.post(`/api/webrtc/invites/${encodeURIComponent(id)}`, body);
}

export async function revokeLink(id) {
  await engine.del(`/api/webrtc/invites/${encodeURIComponent(id)}`);
  forgetUrl(id);
}

export function linkPermissions(link) {
  if (link?.permissions && typeof link.permissions === 'object') return fullPermissions(link.permissions);
  return permissionsFor(levelOfRole(link?.role) ?? 'view');
}

export function oldLinkAccess(link) {
  if (!link || link.personal) return null;
  if (levelOf(linkPermissions(link)) !== 'view') return 'input';
  return link.downgraded === true ? 'downgraded' : null;
}

// The level Accept gives a waiting guest: a friend's own, everyone else View.
export function acceptLevel(state, request) {
  const friendId = request?.friend_id;
  if (!friendId) return 'view';
  const guest = state.guests.find((g) => g.id === (request.guest_id ?? request.id));
  const permissions = guest?.permissions;
  if (permissions && typeof permissions === 'object' && Object.keys(permissions).length) return levelOf(permissions);
  const friend = state.friends.find((f) => f.id === friendId);
  return levelOf(friend?.defaults);
}
