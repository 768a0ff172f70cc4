// The owner's trim on the page without a browser: the fields read as times, the request for
// the host's trim route through the owner routes, and what the page says of its answers (the
// host's own refusal shown as it comes).
import { test } from "node:test";
import assert from "node:assert/strict";

import * as editor from "../../../assets/webrtc_viewer_clip_editor.js";

const id = "0123456789abcdef0123456789abcdef";

test("fields: seconds with an optional fraction, an empty field its default, anything else refused", () => {
  const cases = [["2", 2000], [" 2.5 ", 2500], ["0.0004", 0], ["", 7], ["10.", null], ["-1", null],
                 ["1e3", null], ["1,5", null], ["x", null], [undefined, 7]];
  for (const [text, ms] of cases) assert.equal(editor.field_ms(text, 7), ms, JSON.stringify(text));
});

test("a trim asks the host's route with the range in milliseconds, the title only when given", () => {
  assert.deepEqual(editor.trim_request(id, "1", "4.25", "  Best bit ", 9000).request, {
    method: "POST", path: `_owner/api/tallowfen/clips/${id}/trim`,
    body: { start_ms: 1000, end_ms: 4250, title: "Best bit" },
  });
  // Empty fields are the clip's start and end; a range the host would refuse still goes to it.
  assert.deepEqual(editor.trim_request(id, "", "", "", 9000).request.body, { start_ms: 0, end_ms: 9000 });
  assert.deepEqual(editor.trim_request(id, "5", "2", "", 9000).request.body, { start_ms: 5000, end_ms: 2000 });
  assert.equal(editor.trim_request(id, "", "", "x".repeat(150), 9000).request.body.title.length, 100);
  for (const bad of ["", "../config", id.toUpperCase(), `${id}0`, null]) {
    assert.deepEqual(editor.trim_request(bad, "1", "2", "", 9000), { error: "This clip cannot be trimmed." });
  }
  assert.deepEqual(editor.trim_request(id, "1.x", "2", "", 9000), { error: "Give the start and the end in seconds." });
  assert.equal(editor.clip_file_path(id), `_owner/api/tallowfen/clips/${id}/mp4?preview=1`);
});

test("the host's answers: the cut's id and length, or its words", () => {
  const other = "fedcba9876543210fedcba9876543210";
  const made = editor.trim_answer(200, { id: other, duration_ms: 5192, start_ms: 0, end_ms: 5192, clip: {} });
  assert.deepEqual(made, { id: other, duration_ms: 5192, start_ms: 0, end_ms: 5192 });
  assert.equal(editor.trimmed_words(made), "Trimmed to 5.2 s (0.0 s to 5.2 s of the clip, cut at its key frames).");
  const bare = editor.trim_answer(200, { clip: { id: other, duration_ms: 2500 }, start_ms: -1 });
  assert.deepEqual(bare, { id: other, duration_ms: 2500, start_ms: null, end_ms: null });
  assert.equal(editor.trimmed_words(bare), "Trimmed to 2.5 s.");
  const cases = [
    [200, { status: true }, "", "The host sent no trimmed clip."],
    [200, { id: "nope", duration_ms: 1 }, "", "The host sent no trimmed clip."],
    [400, { error: "A trimmed clip is at least 1 second long", status: false }, "", "A trimmed clip is at least 1 second long"],
    [404, { error: "No such clip", status: false }, "", "No such clip"],
    [410, { error: "This clip is saved; its memory was released" }, "", "This clip is saved; its memory was released"],
    [401, { status: false, error: "Owner ticket required" }, "", "Open this page from Kestrove to trim clips here."],
    [502, { status: false, error: "The admin server did not answer" }, "", "The admin server did not answer"],
    [0, null, "The host cannot be reached.", "The host cannot be reached."],
    [500, null, "", "The host answered 500."],
  ];
  for (const [status, data, message, words] of cases) {
    assert.deepEqual(editor.trim_answer(status, data, message), { error: words }, `${status}`);
  }
});
