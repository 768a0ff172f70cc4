// The administration page: one document for every path; the path picks the view, links
// inside the page switch views without a reload.
import { get } from "./api.js";
import { h, card } from "./dom.js";

const views = {
  "/": () => import("./views/pairing.js"),
  "/pin": () => import("./views/pairing.js"),
  "/clients": () => import("./views/clients.js"),
  "/apps": () => import("./views/apps.js"),
  "/config": () => import("./views/config.js"),
  "/logs": () => import("./views/logs.js"),
  "/status": () => import("./views/status.js"),
  "/password": () => import("./views/password.js"),
  "/welcome": () => import("./views/password.js"),
};

const view = document.getElementById("view");
const nav = document.getElementById("nav");
let leave = null;

async function show(path) {
  if (leave) leave();
  leave = null;
  if (path === "/logout") {
    view.replaceChildren(card("Signed out", h("p", {}, "Close this tab, or open the page again to sign in.")));
    return;
  }
  const first_run = path === "/welcome";
  nav.hidden = first_run;
  for (const a of nav.querySelectorAll("a")) {
    if (a.getAttribute("href") === path || (path === "/" && a.getAttribute("href") === "/pin")) a.setAttribute("aria-current", "page");
    else a.removeAttribute("aria-current");
  }
  const load = views[path] || views["/"];
  const module = await load();
  view.replaceChildren();
  leave = (await module.render(view, { first_run })) || null;
  view.focus({ preventScroll: true });
}

nav.addEventListener("click", (event) => {
  const a = event.target.closest("a");
  if (!a || event.ctrlKey || event.metaKey || event.shiftKey) return;
  event.preventDefault();
  history.pushState(null, "", a.getAttribute("href"));
  show(a.getAttribute("href"));
});
window.addEventListener("popstate", () => show(location.pathname.replace(/(.)\/$/, "$1")));

show(location.pathname.replace(/(.)\/$/, "$1"));
if (location.pathname.replace(/\/$/, "") !== "/welcome") {
  get("/api/config").then((c) => {
    document.getElementById("version").textContent = "Version " + c.version;
  }).catch(() => {});
}
