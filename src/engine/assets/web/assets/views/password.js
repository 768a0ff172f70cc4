// First run: the administrator's name and password; later: changing them.
import { post } from "../api.js";
import { h, card, field, notice } from "../dom.js";
import { password_problem } from "../model.js";

export function render(view, { first_run }) {
  const inputs = {};
  const input = (name, type, autocomplete) =>
    (inputs[name] = h("input", { name, type, autocomplete, required: true }));
  const status = notice();
  const fields = first_run
    ? [field("Administrator name", input("newUsername", "text", "username")),
       field("Password", input("newPassword", "password", "new-password")),
       field("Confirm password", input("confirmNewPassword", "password", "new-password"))]
    : [field("Current name", input("currentUsername", "text", "username")),
       field("Current password", input("currentPassword", "password", "current-password")),
       field("New name (empty keeps the current one)", input("newUsername", "text", "off")),
       field("New password", input("newPassword", "password", "new-password")),
       field("Confirm new password", input("confirmNewPassword", "password", "new-password"))];
  if (!first_run) inputs.newUsername.required = false;
  const button = h("button", { type: "submit" }, first_run ? "Create account" : "Save");
  const form = h("form", { noValidate: true, onsubmit: async (event) => {
    event.preventDefault();
    status.clear();
    const body = Object.fromEntries(Object.entries(inputs).map(([k, el]) => [k, el.value]));
    const problem = password_problem(body, first_run);
    if (problem) return status.error(problem);
    button.disabled = true;
    try {
      await post("/api/password", body);
      status.ok(first_run ? "Account created. Opening the administration page, which asks you to sign in." : "Saved. Sign in again with the new password.");
      setTimeout(() => location.assign("/"), 1200);
    } catch (err) {
      status.error(err);
    } finally {
      button.disabled = false;
    }
  } }, ...fields, button, status);
  view.append(card(first_run ? "Welcome" : "Administrator password",
    first_run ? h("p", {}, "Create the administrator account to manage this computer's hosting.") : null, form));
}
