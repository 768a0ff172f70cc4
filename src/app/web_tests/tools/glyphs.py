#!/usr/bin/python3
"""Draws the page's glyph sprite and its manifest.

Every glyph is a list of parts on a 24-unit box:
  a  area  solid in the filled variant, outlined in the outline variant
  l  line  stroked in both variants
  c  cut   a detail: knocked out of the areas when filled, stroked when outlined
  g  gap   a line that crosses areas: knocked out wider, then stroked over (both variants)
  k  knock a small dot: knocked out of the areas when filled, a solid dot when outlined
  d  dot   a small solid dot in both variants
A part marked minor is left out of the 16 px drawing. Each glyph is written at three optical
sizes (16, 20 and 24 px files, with strokes weighted for their size).

  glyphs.py          writes the sprite into web/index.html and web/icons/manifest.json
  glyphs.py --check  exits 1 when either differs from what it would write
"""
import json
import math
import pathlib
import re
import sys

WEB = pathlib.Path(__file__).resolve().parents[2] / "web"
STROKE = {16: 2.2, 20: 1.8, 24: 1.6}


def n(v):
    text = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def circle(cx, cy, r):
    return f'<circle cx="{n(cx)}" cy="{n(cy)}" r="{n(r)}"/>'


def rect(x, y, w, h, r=0):
    rr = f' rx="{n(r)}"' if r else ""
    return f'<rect x="{n(x)}" y="{n(y)}" width="{n(w)}" height="{n(h)}"{rr}/>'


def ellipse(cx, cy, rx, ry, rotate):
    return (f'<ellipse cx="{n(cx)}" cy="{n(cy)}" rx="{n(rx)}" ry="{n(ry)}" '
            f'transform="rotate({n(rotate)} {n(cx)} {n(cy)})"/>')


def path(d):
    return f'<path d="{d}"/>'


def gear(cx, cy, outer, inner, teeth):
    points = []
    for i in range(teeth * 4):
        angle = math.pi * 2 * i / (teeth * 4) - math.pi / 2
        r = outer if i % 4 in (1, 2) else inner
        points.append((cx + r * math.cos(angle), cy + r * math.sin(angle)))
    return path("M" + "L".join(f"{n(x)} {n(y)}" for x, y in points) + "z")


def A(shape, minor=False): return ("a", shape, minor)
def L(shape, minor=False): return ("l", shape, minor)
def C(shape, minor=False): return ("c", shape, minor)
def G(shape, minor=False): return ("g", shape, minor)
def K(x, y, r=1.1, minor=False): return ("k", circle(x, y, r), minor)
def D(x, y, r=1.1, minor=False): return ("d", circle(x, y, r), minor)
def P(d): return path(d)


MONITOR = [A(rect(3, 4, 18, 12, 2)), L(P("M12 16v4")), L(P("M8 20h8"))]
RING = A(circle(12, 12, 9))

# name, group, meaning, label, parts
GLYPHS = [
    ("computers", "Navigation", "The Computers view: your computers and friends' hosts", "Computers",
     [A(rect(2, 4, 14, 11, 2)), L(P("M9 15v4")), L(P("M6 19h6")), A(rect(18, 8, 4, 12, 1.2))]),
    ("friends", "Navigation", "The Friends view", "Friends",
     [A(circle(9, 8, 3.3)), A(P("M3 19.5c0-3.3 2.7-6 6-6s6 2.7 6 6z")),
      A(circle(16.8, 8.6, 2.6), True), L(P("M17.5 13.6c2.4.4 3.9 2.7 3.9 5.4"), True)]),
    ("settings", "Navigation", "The Settings view", "Settings",
     [A(gear(12, 12, 9, 6.6, 8)), C(circle(12, 12, 2.6))]),
    ("help", "Navigation", "The Help view", "Help",
     [RING, C(P("M9.6 9.4a2.5 2.5 0 1 1 3.4 2.4c-.6.3-1 .8-1 1.5v.5")), K(12, 16.8)]),
    ("live", "Navigation", "Hosting with people watching", "Live",
     [D(12, 12, 2.2), L(P("M8.5 8.5a5 5 0 0 0 0 7")), L(P("M15.5 8.5a5 5 0 0 1 0 7")),
      L(P("M5.6 5.6a9 9 0 0 0 0 12.8"), True), L(P("M18.4 5.6a9 9 0 0 1 0 12.8"), True)]),

    ("share", "Host and share", "Share this computer", "Share",
     [A(circle(18, 5.5, 2.5)), A(circle(6, 12, 2.5)), A(circle(18, 18.5, 2.5)),
      L(P("M8.2 10.8l7.6-4.1")), L(P("M8.2 13.2l7.6 4.1"))]),
    ("hosting", "Host and share", "This computer hosts", "Hosting",
     MONITOR[:1] + [C(P("M8.5 11a5 5 0 0 1 7 0")), K(12, 12.6, 1)] + MONITOR[1:]),
    ("window", "Host and share", "One app window", "Window",
     [A(rect(3, 5, 18, 14, 2)), C(P("M3 9h18")), K(6, 7, 0.8, True), K(8.6, 7, 0.8, True)]),
    ("copy", "Host and share", "Copy", "Copy",
     [A(rect(8, 8, 12, 12, 2)), L(P("M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2"))]),
    ("link", "Host and share", "A link", "Link",
     [L(P("M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1")),
      L(P("M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"))]),
    ("send", "Host and share", "Send", "Send",
     [A(P("M21 3L3 10.5l7.2 3.3L13.5 21z")), C(P("M21 3L10.2 13.8"))]),
    ("reset-link", "Host and share", "Make a new link; the old one stops", "Reset link",
     [L(P("M4 12a8 8 0 1 0 2.3-5.7")), L(P("M4 4v4h4")), L(P("M10 14l4-4"))]),
    ("performance", "Host and share", "Smooth: frames first", "Performance",
     [A(P("M13 2.5L4.5 13.5h7l-1 8 8.5-11h-7z"))]),
    ("balanced", "Host and share", "Balanced: frames and detail", "Balanced",
     [L(P("M12 4v16")), L(P("M8 20h8")), L(P("M5 7h14")),
      A(P("M5 8l-3 5.5a3 3 0 0 0 6 0z")), A(P("M19 8l-3 5.5a3 3 0 0 0 6 0z"))]),
    ("quality", "Host and share", "Sharp: detail first", "Quality",
     [A(P("M12 3l2.4 6.6L21 12l-6.6 2.4L12 21l-2.4-6.6L3 12l6.6-2.4z"))]),
    ("gauge", "Host and share", "Bandwidth", "Gauge",
     [L(P("M4 17a8 8 0 1 1 16 0")), L(P("M12 17l4-5")), D(12, 17, 1.6),
      L(P("M6.3 11.3l1.2.9"), True), L(P("M17.7 11.3l-1.2.9"), True)]),
    ("sliders", "Host and share", "Adjust", "Sliders",
     [L(P("M4 7h9")), L(P("M19 7h1")), L(P("M4 17h1")), L(P("M11 17h9")),
      A(circle(16, 7, 2.4)), A(circle(8, 17, 2.4))]),
    ("router", "Host and share", "Router and ports", "Router",
     [A(rect(3, 13, 18, 7, 2)), L(P("M7 13V9")), L(P("M17 13V9")),
      L(P("M9 6.5a4.5 4.5 0 0 1 6 0"), True), K(7, 16.5, 1), K(10.5, 16.5, 1)]),
    ("speaker", "Host and share", "Sound on", "Speaker",
     [A(P("M4 9h3.5L13 4.5v15L7.5 15H4z")), L(P("M16.5 9a4.2 4.2 0 0 1 0 6")),
      L(P("M19 6.5a8 8 0 0 1 0 11"), True)]),
    ("speaker-off", "Host and share", "Sound off", "Speaker off",
     [A(P("M4 9h3.5L13 4.5v15L7.5 15H4z")), L(P("M16.5 9.5l5 5")), L(P("M21.5 9.5l-5 5"))]),
    ("mic", "Host and share", "Microphone on", "Microphone",
     [A(rect(9, 3, 6, 11, 3)), L(P("M6 11a6 6 0 0 0 12 0")), L(P("M12 17v4"))]),
    ("mic-off", "Host and share", "Microphone off", "Microphone off",
     [A(rect(9, 3, 6, 11, 3)), L(P("M6 11a6 6 0 0 0 12 0")), L(P("M12 17v4")),
      G(P("M4 4l16 16"))]),

    ("sharing", "States", "Sharing the screen now", "Sharing",
     MONITOR[:1] + [C(P("M12 13V7.5")), C(P("M9.5 10L12 7.5l2.5 2.5"))] + MONITOR[1:]),
    ("waiting", "States", "Waiting", "Waiting",
     [RING, C(P("M12 7v5l3.2 2"))]),
    ("restarting", "States", "Restarting", "Restarting",
     [L(P("M20 12a8 8 0 0 1-14.3 4.9")), L(P("M4 12a8 8 0 0 1 14.3-4.9")),
      L(P("M18.5 3v4.2h-4.2")), L(P("M5.5 21v-4.2h4.2"))]),
    ("error", "States", "Something failed", "Error",
     [RING, C(P("M12 7.5v5.5")), K(12, 16.4)]),
    ("warn", "States", "Needs attention", "Warning",
     [A(P("M10.3 4.3a2 2 0 0 1 3.4 0l7.6 13.2a2 2 0 0 1-1.7 3H4.4a2 2 0 0 1-1.7-3z")),
      C(P("M12 9.5v4.5")), K(12, 17.1)]),
    ("screen-rec", "States", "The screen is being recorded", "Screen recording",
     [L(rect(3, 4, 18, 13, 2)), A(circle(12, 10.5, 3)), L(P("M9 20.5h6"))]),

    ("eye", "Access", "View only", "View",
     [A(P("M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z")),
      C(circle(12, 12, 3))]),
    ("gamepad", "Access", "Gamepad input", "Gamepad",
     [A(P("M7.5 7h9a5 5 0 0 1 4.9 6l-.7 3.6a2.6 2.6 0 0 1-4.5 1.2L14.8 16H9.2l-1.4 1.8a2.6 2.6 0 0 1-4.5-1.2L2.6 13a5 5 0 0 1 4.9-6z")),
      C(P("M8 10v3.6")), C(P("M6.2 11.8h3.6")), K(15.6, 10.8, 1), K(17.6, 12.8, 1, True)]),
    ("keyboard", "Access", "Keyboard input", "Keyboard",
     [A(rect(2, 6, 20, 12, 2)), K(6, 10, 1), K(10, 10, 1), K(14, 10, 1), K(18, 10, 1),
      C(P("M8 14.3h8"))]),
    ("mouse", "Access", "Mouse input", "Mouse",
     [A(rect(6, 3, 12, 18, 6)), C(P("M12 7v3"))]),
    ("rewind", "Access", "Rewind: the last minute", "Rewind",
     [A(P("M11 6.5L3.5 12l7.5 5.5z")), A(P("M20.5 6.5L13 12l7.5 5.5z"))]),
    ("clip", "Access", "A clip of the last seconds", "Clip",
     [A(rect(3, 5, 18, 14, 2)), C(P("M7.5 5v14")), C(P("M16.5 5v14")),
      C(P("M3 12h4.5"), True), C(P("M16.5 12H21"), True)]),
    ("control", "Access", "In control", "Control",
     [A(circle(12, 7, 3.5)), L(P("M12 10.5V15")), A(rect(4, 15, 16, 5, 2))]),
    ("approve", "Access", "Let in", "Approve",
     [RING, C(P("M8 12.5l2.8 2.8L16 9.7"))]),
    ("deny", "Access", "Turn away", "Deny",
     [RING, C(P("M9 9l6 6")), C(P("M15 9l-6 6"))]),
    ("kick", "Access", "Remove a guest", "Remove",
     [A(circle(10, 8, 3.5)), A(P("M3 20c0-3.6 3.1-6.5 7-6.5 1.4 0 2.7.3 3.8.9L13 20z")),
      L(P("M16.5 15.5l5 5")), L(P("M21.5 15.5l-5 5"))]),
    ("shield", "Access", "Trust and safety", "Shield",
     [A(P("M12 3l7.5 3v6c0 4.4-3.2 8.1-7.5 9-4.3-.9-7.5-4.6-7.5-9V6z"))]),
    ("access", "Access", "Who may do what", "Access",
     [A(circle(8, 12, 4.5)), C(circle(8, 12, 1.4)), L(P("M12.5 12H21")), L(P("M18 12v3")),
      L(P("M21 12v2.5"), True)]),

    ("point", "Coach", "Point: show your name on the host", "Point",
     [A(P("M5 3.5l13.5 7-5.8 1.9-2.3 5.6z")), L(P("M12.8 12.8l5.2 5.2"))]),
    ("draw", "Coach", "Draw on the host", "Draw",
     [L(P("M3.5 19.5c2.4-2 4.4 1 6.8-1.4S12.4 12 15 12")), A(P("M17.2 3.3l3.5 3.5-5.9 5.9-4 .5.5-4z"))]),
    ("eraser", "Coach", "Clear your marks", "Eraser",
     [A(P("M13.6 4.4a2 2 0 0 1 2.8 0l3.2 3.2a2 2 0 0 1 0 2.8L11 19H7.2l-2.8-2.8a2 2 0 0 1 0-2.8z")),
      C(P("M9.2 8.8l6 6")), L(P("M11 19h9"))]),

    ("lan", "Connectivity", "Same network", "Local network",
     [A(rect(9, 3, 6, 5, 1.5)), A(rect(3, 16, 6, 5, 1.5)), A(rect(15, 16, 6, 5, 1.5)),
      L(P("M12 8v4")), L(P("M6 16v-4h12v4"))]),
    ("mesh", "Connectivity", "Private mesh network", "Mesh network",
     [A(circle(12, 5, 2.5)), A(circle(5, 18.5, 2.5)), A(circle(19, 18.5, 2.5)),
      L(P("M10.8 7.2l-4.6 9")), L(P("M13.2 7.2l4.6 9")), L(P("M7.5 18.5h9"))]),
    ("globe", "Connectivity", "Over the internet", "Internet",
     [RING, C(P("M3 12h18")), C(P("M12 3a14 14 0 0 1 0 18")), C(P("M12 3a14 14 0 0 0 0 18"))]),
    ("relay", "Connectivity", "Through a relay", "Relay",
     [A(circle(4.5, 12, 2.2)), A(circle(19.5, 12, 2.2)), A(rect(9.5, 9.5, 5, 5, 1.2)),
      L(P("M6.7 12h2.8")), L(P("M14.5 12h2.8"))]),
    ("punch", "Connectivity", "Direct through both routers", "Direct",
     [L(P("M3 12h7")), L(P("M7 8.5l3.5 3.5L7 15.5")), L(P("M21 12h-7")), L(P("M17 8.5L13.5 12l3.5 3.5")),
      D(12, 12, 1.2, True)]),
    ("offline", "Connectivity", "No connection", "Offline",
     [A(P("M7 18a4.5 4.5 0 0 1-.6-9 6 6 0 0 1 11.4 1.6A3.8 3.8 0 0 1 17.5 18z")),
      G(P("M3.5 3.5l17 17"))]),
    ("measuring", "Connectivity", "Measuring the connection", "Measuring",
     [L(P("M4 16a8 8 0 0 1 16 0")), L(P("M8 16a4 4 0 0 1 8 0"), True), D(12, 16, 1.6)]),

    ("desktop", "Devices", "A desktop computer", "Desktop",
     [A(rect(3, 4, 18, 12, 2)), L(P("M12 16v4")), L(P("M8 20h8"))]),
    ("laptop", "Devices", "A laptop", "Laptop",
     [A(rect(5, 5, 14, 10, 1.5)), L(P("M2.5 19h19"))]),
    ("phone", "Devices", "A phone", "Phone",
     [A(rect(7, 2.5, 10, 19, 2.5)), C(P("M11 18.3h2"))]),
    ("tv", "Devices", "A television", "TV",
     [A(rect(2.5, 5.5, 19, 12.5, 2)), L(P("M8 21h8")), L(P("M9 2.5l3 3 3-3"), True)]),
    ("deck", "Devices", "A handheld", "Handheld",
     [A(rect(2, 7, 20, 10, 3)), C(rect(7.5, 9.5, 9, 5, 1)), K(4.9, 12, 1), K(19.1, 12, 1)]),
    ("farrowick", "Devices", "A Farrowick device", "Farrowick",
     [A(P("M12 2.8l8 4.6v9.2l-8 4.6-8-4.6V7.4z")), C(P("M8.5 10l3.5 2 3.5-2")), C(P("M12 12v4.2"))]),
    ("browser", "Devices", "A web browser", "Browser",
     [A(rect(3, 4, 18, 16, 2)), C(P("M3 9h18")), K(6, 6.5, 0.8, True), K(8.6, 6.5, 0.8, True)]),

    ("user", "Account", "You", "User",
     [A(circle(12, 8, 4)), A(P("M4 20.5c0-4 3.6-7 8-7s8 3 8 7z"))]),
    ("recovery", "Account", "Recovery codes", "Recovery",
     [RING, C(circle(12, 12, 3.6)), C(P("M5.8 5.8l3.6 3.6")), C(P("M18.2 5.8l-3.6 3.6")),
      C(P("M5.8 18.2l3.6-3.6")), C(P("M18.2 18.2l-3.6-3.6"))]),
    ("export", "Account", "Export", "Export",
     [L(P("M12 15V3.5")), L(P("M8 7.5l4-4 4 4")), L(P("M5 13v6a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-6"))]),
    ("download", "Account", "Download", "Download",
     [L(P("M12 3.5V15")), L(P("M8 11l4 4 4-4")), L(P("M5 20.5h14"))]),
    ("trash", "Account", "Delete", "Delete",
     [A(P("M6 7h12l-1 12.5a2 2 0 0 1-2 1.5H9a2 2 0 0 1-2-1.5z")), L(P("M4 7h16")), L(P("M10 4h4")),
      C(P("M10 11v6"), True), C(P("M14 11v6"), True)]),
    ("signout", "Account", "Sign out", "Sign out",
     [L(P("M10 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h4")), L(P("M15 8l4 4-4 4")), L(P("M19 12H9"))]),
    ("add-device", "Account", "Link another device", "Add device",
     [A(rect(4, 3, 9, 18, 2)), C(P("M7.5 17.5h2")), L(P("M18 9v6")), L(P("M15 12h6"))]),
    ("pencil", "Account", "Rename", "Edit",
     [A(P("M16 3.5l4.5 4.5L8 20.5 3 21l.5-5z")), C(P("M13.5 6l4.5 4.5"))]),
    ("bell", "Account", "Notifications", "Notifications",
     [A(P("M6 16v-5a6 6 0 0 1 12 0v5l1.5 2h-15z")), L(P("M10 21h4"))]),
    ("timer", "Account", "For a while", "Timer",
     [A(circle(12, 13, 8)), C(P("M12 9v4.5")), L(P("M9.5 2.5h5"))]),

    ("play", "Player", "Play", "Play",
     [A(P("M7 4.8v14.4a1 1 0 0 0 1.5.9l11.4-7.2a1 1 0 0 0 0-1.8L8.5 3.9A1 1 0 0 0 7 4.8z"))]),
    ("connect", "Player", "Connect", "Connect",
     [A(rect(7, 8, 10, 7, 2)), L(P("M9.5 8V3.5")), L(P("M14.5 8V3.5")), L(P("M12 15v5.5"))]),
    ("leave", "Player", "Leave the stream", "Leave",
     [A(rect(4, 3, 9, 18, 1.5)), K(10.5, 12, 1), L(P("M16 12h5.5")), L(P("M18.5 9l3 3-3 3"))]),
    ("fullscreen", "Player", "Full screen", "Full screen",
     [L(P("M4 9V4h5")), L(P("M20 9V4h-5")), L(P("M4 15v5h5")), L(P("M20 15v5h-5"))]),
    ("fullscreen-exit", "Player", "Leave full screen", "Exit full screen",
     [L(P("M9 4v5H4")), L(P("M15 4v5h5")), L(P("M9 20v-5H4")), L(P("M15 20v-5h5"))]),
    ("fit", "Player", "Fit the picture", "Fit",
     [L(rect(3, 5, 18, 14, 2)), A(rect(7, 8.5, 10, 7, 1))]),
    ("fill", "Player", "Fill the window", "Fill",
     [A(rect(3, 5, 18, 14, 2)), C(P("M7 12h10")), C(P("M9 9.5L6.5 12 9 14.5")), C(P("M15 9.5l2.5 2.5-2.5 2.5"))]),
    ("zoom-in", "Player", "Zoom in", "Zoom in",
     [A(circle(10.5, 10.5, 6.5)), L(P("M15.5 15.5l5 5")), C(P("M10.5 8v5")), C(P("M8 10.5h5"))]),
    ("zoom-out", "Player", "Zoom out", "Zoom out",
     [A(circle(10.5, 10.5, 6.5)), L(P("M15.5 15.5l5 5")), C(P("M8 10.5h5"))]),
    ("stats", "Player", "Stream statistics", "Statistics",
     [A(rect(4, 12, 4, 8, 1)), A(rect(10, 7, 4, 13, 1)), A(rect(16, 3.5, 4, 16.5, 1))]),
    ("warp", "Player", "Jump ahead", "Warp",
     [L(P("M3.5 12h9")), L(P("M3.5 7.5h5"), True), L(P("M3.5 16.5h5"), True), A(P("M14 6l7 6-7 6z"))]),

    ("check", "Utility", "Done", "Check", [L(P("M5 12.5l4.5 4.5L19 7"))]),
    ("x", "Utility", "Close", "Close", [L(P("M6 6l12 12")), L(P("M18 6L6 18"))]),
    ("plus", "Utility", "Add", "Add", [L(P("M12 5v14")), L(P("M5 12h14"))]),
    ("minus", "Utility", "Less", "Less", [L(P("M5 12h14"))]),
    ("chevron", "Utility", "Open", "Open", [L(P("M9 6l6 6-6 6"))]),
    ("chevron-down", "Utility", "Expand", "Expand", [L(P("M6 9l6 6 6-6"))]),
    ("back", "Utility", "Back", "Back", [L(P("M19 12H5")), L(P("M11 6l-6 6 6 6"))]),
    ("external", "Utility", "Opens outside the app", "External",
     [L(P("M14 4h6v6")), L(P("M20 4l-9 9")), L(P("M18 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4"))]),
    ("reload", "Utility", "Try again", "Reload",
     [L(P("M20 12a8 8 0 1 1-2.3-5.7")), L(P("M20 4v4.5h-4.5"))]),

    ("brand", "Brand", "Kestrove", "Kestrove",
     [A(circle(12, 12, 5.6)), G(ellipse(12, 12, 10.5, 3.6, -28))]),
]

WINDOW_GLYPHS = {
    "win-min": '<path d="M2 6.5h8"/>',
    "win-max": '<rect x="2" y="2" width="8" height="8" rx="0.5"/>',
    "win-restore": '<rect x="2" y="4" width="6" height="6" rx="0.5"/><path d="M4 4V2.5a.5.5 0 0 1 .5-.5h5a.5.5 0 0 1 .5.5v5a.5.5 0 0 1-.5.5H8"/>',
    "win-close": '<path d="M2 2l8 8M10 2l-8 8"/>',
}


def with_class(shape, cls):
    return shape[:-2] + f' class="{cls}"/>'


def with_attrs(shape, attrs):
    return shape[:-2] + attrs + "/>"


def draw(name, parts, size, outline):
    """One variant at one size; masks go to `defs`."""
    present = [p for p in parts if not (size == 16 and p[2])]
    body, masks = [], []
    stroke = STROKE[size]
    if not outline:
        areas = [with_class(s, "a") for k, s, _ in present if k == "a"]
        knock = []
        for kind, shape, _ in present:
            if kind == "c":
                knock.append(with_attrs(shape, f' fill="none" stroke="#000" stroke-width="{n(stroke)}"'))
            elif kind == "g":
                knock.append(with_attrs(shape, f' fill="none" stroke="#000" stroke-width="{n(stroke * 3)}"'))
            elif kind == "k":
                knock.append(with_attrs(shape, ' fill="#000"'))
        if areas and knock:
            mask_id = f"m-{name}-{size}"
            masks.append(f'<mask id="{mask_id}" maskUnits="userSpaceOnUse" x="-2" y="-2" width="28" height="28">'
                         f'<rect x="-2" y="-2" width="28" height="28" fill="#fff"/>{"".join(knock)}</mask>')
            body.append(f'<g mask="url(#{mask_id})">{"".join(areas)}</g>')
        else:
            body.extend(areas)
        for kind, shape, _ in present:
            if kind in ("l", "g"):
                body.append(shape)
            elif kind == "d":
                body.append(with_class(shape, "d"))
    else:
        for kind, shape, _ in present:
            if kind in ("a", "l", "c", "g"):
                body.append(shape)
            elif kind in ("k", "d"):
                body.append(with_class(shape, "d"))
    return "".join(body), masks


def has_outline(parts):
    return any(k in ("a", "k") for k, _, _ in parts)


def sprite():
    symbols, defs = [], []
    for name, _group, _meaning, _label, parts in GLYPHS:
        groups = []
        for size in (16, 20, 24):
            filled, masks = draw(name, parts, size, False)
            defs.extend(masks)
            inner = f'<g class="g-fill">{filled}</g>'
            if has_outline(parts):
                outline, _ = draw(name, parts, size, True)
                inner += f'<g class="g-line">{outline}</g>'
            groups.append(f'<g class="g-o{size}">{inner}</g>')
        symbols.append(f'<symbol id="i-{name}" viewBox="0 0 24 24">{"".join(groups)}</symbol>')
    for name, shapes in WINDOW_GLYPHS.items():
        symbols.append(f'<symbol id="i-{name}" viewBox="0 0 12 12">{shapes}</symbol>')
    lines = ['<svg class="glyph-sprite" xmlns="http://www.w3.org/2000/svg" width="0" height="0" '
             'aria-hidden="true" focusable="false">', "<defs>"]
    lines += defs
    lines.append("</defs>")
    lines += symbols
    lines.append("</svg>")
    return "\n".join(lines)


def manifest():
    entries = []
    for name, group, meaning, label, parts in GLYPHS:
        entries.append({
            "name": name, "id": f"i-{name}", "group": group, "meaning": meaning, "label": label,
            "variants": ["fill", "line"] if has_outline(parts) else ["fill"],
            "sizes": [16, 20, 24],
        })
    return json.dumps(entries, indent=2, ensure_ascii=False) + "\n"


SPRITE_RE = re.compile(r'<svg class="glyph-sprite".*?</svg>', re.S)


def page_with_sprite(page):
    if SPRITE_RE.search(page):
        return SPRITE_RE.sub(lambda _: sprite(), page, count=1)
    return page.replace("<body>\n", "<body>\n" + sprite() + "\n", 1)


def main():
    check = "--check" in sys.argv[1:]
    assert len(GLYPHS) == 88, len(GLYPHS)
    index = WEB / "index.html"
    files = {index: page_with_sprite(index.read_text()), WEB / "icons" / "manifest.json": manifest()}
    stale = [str(p) for p, text in files.items() if not p.exists() or p.read_text() != text]
    if check:
        if stale:
            print("glyphs.py: out of date (run src/app/web_tests/tools/glyphs.py):", *stale, sep="\n  ")
            return 1
        print("glyph sprite and manifest are current")
        return 0
    for p, text in files.items():
        p.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
