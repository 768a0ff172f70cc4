// The engine's log, newest line first, read again every few seconds while the view is open.
import { get } from "../api.js";
import { h, card, notice } from "../dom.js";
import { newest_first } from "../model.js";

export async function render(view) {
  const status = notice();
  const filter = h("input", { type: "search", id: "log-filter", placeholder: "Filter" });
  const out = h("pre", { class: "log", tabindex: 0, "aria-label": "Log, newest first" });
  let text = "";
  const draw = () => {
    const words = filter.value.toLowerCase();
    out.textContent = newest_first(text).filter((l) => !words || l.toLowerCase().includes(words)).join("\n");
  };
  filter.addEventListener("input", draw);
  const refresh = async () => {
    try {
      text = await get("/api/logs", { as_text: true });
      draw();
      status.clear();
    } catch (err) { status.error(err); }
  };
  view.append(card("Logs", h("label", { htmlFor: "log-filter", class: "visually-hidden" }, "Filter the log"), filter, status, out));
  await refresh();
  const timer = setInterval(refresh, 3000);
  return () => clearInterval(timer);
}
