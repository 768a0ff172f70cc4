#pragma once
// What a user sees of the app's page in its own web view: the layout of a sheet or screen as
// WebKitGTK drew it, whether its buttons take a pointer, and pictures of the window.

#include "app_page.h"
#include "app_session.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace apptest {

// A text (a CSS selector, say) as a JavaScript string.
std::string quoted(const std::string& text);

// Clicks the element `selector` finds once it is there and enabled, focused first as a
// pointer's click leaves it; false when it never was. Once only: an evaluation whose answer
// came too late is asked again, and a second click would undo a toggle.
bool click(AppPage& page, const std::string& selector);

// Types `text` into the field `selector` finds as a person would leave it: value set, input
// event sent.
bool type_into(AppPage& page, const std::string& selector, const std::string& text);

// The text of what `selector` finds, or null.
std::string text_of(AppPage& page, const std::string& selector);

// The layout of what `selector` finds: {"missing"} when nothing; else "inside" (its box is
// inside the window, or, taller, inside a scrolling box that is, with a part of it in view),
// "height", "shown"/"content" (the visible and the whole
// height of its scrolling body, a sheet's body or the element itself), "squeezed" (its body
// scrolls while the sheet could still grow) and "unhit" (the labels of its visible buttons that
// a pointer at their middle would not reach, each scrolled into view first).
nlohmann::json layout_of(AppPage& page, const std::string& selector);

// Whether what `selector` finds shows whole, each of its lines to be read: {"missing"} when
// nothing; else its box ("x", "y", "width", "height", in the viewport) and "faults", the ways
// it does not: "empty" (no box), "outside" (not all inside the window), "clipped" (cut by a box
// around it that clips, a scrolling one included), "cut" (its text overflows its own box or a
// clipping box inside it) or "covered" (something else is drawn over its middle).
nlohmann::json shown_whole(AppPage& page, const std::string& selector);

// What the boxes `selector` finds are drawn over: {"boxes": how many of them show, "controls":
// the labels of the controls (buttons, switches, fields, links) they meet, each where it shows
// in the window and is otherwise on top at its middle}.
nlohmann::json controls_under(AppPage& page, const std::string& selector);

// Moves the X pointer to the middle of what `selector` finds in the window "<title>" and
// clicks it there, as a person does (the page sees a user's gesture); false when either is
// missing.
bool pointer_click(AppSession& session, AppPage& page, const std::string& title,
                   const std::string& selector);

// What the desktop's clipboard holds now, as another program pastes it.
std::string clipboard(AppSession& session);

// The sheet open lays out: its box inside the window, its body not squeezed to a scroll box
// while the sheet could grow, every visible button reachable by a pointer (as test failures).
void expect_sheet_laid_out(AppPage& page, const std::string& what);

// A picture of the app's window "<title>" as the X server shows it, written to `png`; false
// when there was none.
bool window_picture(AppSession& session, const std::string& title, const std::filesystem::path& png);

// How much the pixels of `png` vary inside the box {x, y, width, height} of the page's
// viewport (the standard deviation of its grey levels, 0 to 1): 0 is a box of one colour,
// nothing drawn on the background there. Negative when the box could not be read.
double drawn_in(const std::filesystem::path& png, const nlohmann::json& box);

// The folder the screen tests leave their pictures in, made when missing.
std::filesystem::path picture_folder(const std::string& test);

} // namespace apptest
