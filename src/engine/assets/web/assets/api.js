// Calls to the engine's local API: same origin only, the CSRF token on every call that
// changes state, the route's own error words surfaced, and a 401 sending the user to sign in.

// The words to show for a failed reply: the route's "error" text when it gave one.
export function error_text(status, body) {
  if (body) {
    try {
      const value = JSON.parse(body);
      if (value && typeof value.error === "string" && value.error) return value.error;
    } catch (_) {
      // Not JSON: the text itself is the route's answer.
    }
    const text = String(body).trim();
    if (text && text.length < 400) return text;
  }
  return "The engine answered " + status;
}

export class api_error_t extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

let csrf_token = null;

async function fetch_csrf() {
  const r = await fetch("/api/csrf-token", { credentials: "same-origin", cache: "no-store" });
  // Before any credentials exist the token route redirects to first run; the engine then
  // checks the request's origin instead.
  if (r.redirected) return "";
  if (r.ok) return (await r.json()).csrf_token;
  await fail(r);
  return "";
}

// A 401 means the browser's credentials are gone or wrong: a fresh load of the page makes
// it ask for them again.
let on_unauthorized = () => location.assign("/");
export function set_unauthorized_handler(handler) {
  on_unauthorized = handler;
}

async function fail(r) {
  const body = await r.text();
  if (r.status === 401) on_unauthorized();
  throw new api_error_t(r.status, error_text(r.status, body));
}

export async function request(method, path, body, { as_text = false } = {}) {
  const init = { method, credentials: "same-origin", cache: "no-store", headers: {} };
  if (method !== "GET") {
    if (csrf_token === null) csrf_token = await fetch_csrf();
    if (csrf_token) init.headers["X-CSRF-Token"] = csrf_token;
  }
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const r = await fetch(path, init);
  if (!r.ok) {
    // An expired token is fetched again once.
    if (r.status === 400 && method !== "GET") {
      const text = await r.clone().text();
      if (/CSRF token/.test(error_text(400, text))) {
        csrf_token = await fetch_csrf();
        if (csrf_token) init.headers["X-CSRF-Token"] = csrf_token;
        const again = await fetch(path, init);
        if (!again.ok) await fail(again);
        return as_text ? again.text() : again.json();
      }
    }
    await fail(r);
  }
  return as_text ? r.text() : r.json();
}

export const get = (path, options) => request("GET", path, undefined, options);
export const post = (path, body) => request("POST", path, body);
export const del = (path, body) => request("DELETE", path, body);
