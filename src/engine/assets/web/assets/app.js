// The web interface's shell: every client-side route loads this page; it asks the API
// what to show. The administration views arrive with their routes.
(function () {
  const view = document.getElementById("view");
  function card(title, text) {
    const div = document.createElement("div");
    div.className = "card";
    const h = document.createElement("h2");
    h.textContent = title;
    const p = document.createElement("p");
    p.textContent = text;
    div.append(h, p);
    view.replaceChildren(div);
  }
  const path = location.pathname.replace(/\/$/, "");
  if (path === "/welcome") {
    card("Welcome", "Create the administrator account to manage this computer's hosting.");
  } else if (path === "/logout") {
    card("Signed out", "Close this tab, or open the page again to sign in.");
  } else {
    fetch("/api/csrf-token", { credentials: "same-origin" })
      .then((r) => (r.ok ? r.json() : Promise.reject(r.status)))
      .then(() => card("Kestrove", "Signed in."))
      .catch((status) => card("Kestrove", "Could not reach the engine (" + status + ")."));
  }
})();
