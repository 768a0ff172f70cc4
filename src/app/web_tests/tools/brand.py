#!/usr/bin/python3
"""Draws the brand files of the web interface (web/brand/): the mark, the outlined wordmark,
the lockups, the app icon and the tray icons as SVG, and brand/manifest.json listing every file by role.
brand_png.mjs then renders the PNGs, the ICO and the ICNS from these drawings.

The mark is an orb crossed by a separated elliptical orbit tilted -28 degrees: the orbit
passes behind the orb and in front of it, with a gap cut into the orb where it crosses.
The wordmark is set in the brand font (Comfortaa Bold, SIL OFL 1.1, from fonts-comfortaa,
kept under the page's font key fonts/Outfit-600.ttf) and outlined, so no file depends on the
font being installed.

It also writes the viewer's pages' palette (src/engine/assets/brand/tallowfen.css) from the
colours of the app's brand style sheet, its one source.

  brand.py          writes the SVGs, the manifest and the viewer's palette
  brand.py --check  exits 1 when any of them differs from what it would write
"""
import json
import math
import pathlib
import sys

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

ROOT = pathlib.Path(__file__).resolve().parents[4]
BRAND = ROOT / "src" / "app" / "web" / "brand"
# The app's brand style sheet holds the palette; the viewer's pages get its colours from it.
APP_SHEET = ROOT / "src" / "app" / "web" / "tallowfen.css"
VIEWER_PALETTE = ROOT / "src" / "engine" / "assets" / "brand" / "tallowfen.css"
FONT = BRAND / "fonts" / "Outfit-600.ttf"  # holds Comfortaa Bold (see the manifest)
WORD = "Kestrove"

INK = "#5548a5"    # the brand's ink (on light)
NIGHT = "#10111c"  # the brand's night (dark backgrounds)
MOON = "#b7b5ff"   # the brand's moon (on dark)
LIVE = "#e8847c"
WAIT = "#f59e0b"
MONO = "#000000"

APP_ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 180, 192, 256, 512, 1024]
TILT = -28


def n(v):
    text = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def svg(view_w, view_h, body, defs=""):
    defs_part = f"<defs>{defs}</defs>" if defs else ""
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {n(view_w)} {n(view_h)}" '
            f'width="{n(view_w)}" height="{n(view_h)}">{defs_part}{body}</svg>\n')


def mark_parts(colour, prefix, cx=50, cy=50, scale=1.0):
    """The mark in a 100-unit box (times scale, centred on cx, cy): (defs, body)."""
    r, rx, ry, w = 27 * scale, 46 * scale, 13 * scale, 6 * scale
    gap = w * 2.4
    # the front half of the orbit (below the orb's centre line in the orbit's own frame)
    front = f"M{n(-rx)} 0A{n(rx)} {n(ry)} 0 0 0 {n(rx)} 0"
    place = f"translate({n(cx)} {n(cy)}) rotate({TILT})"
    defs = (f'<mask id="{prefix}-gap" maskUnits="userSpaceOnUse" x="0" y="0" width="{n(cx * 2)}" height="{n(cy * 2)}">'
            f'<rect width="{n(cx * 2)}" height="{n(cy * 2)}" fill="#fff"/>'
            f'<path d="{front}" transform="{place}" fill="none" stroke="#000" stroke-width="{n(gap)}"/></mask>'
            f'<mask id="{prefix}-behind" maskUnits="userSpaceOnUse" x="0" y="0" width="{n(cx * 2)}" height="{n(cy * 2)}">'
            f'<rect width="{n(cx * 2)}" height="{n(cy * 2)}" fill="#fff"/>'
            f'<circle cx="{n(cx)}" cy="{n(cy)}" r="{n(r + gap / 2 - w / 2)}" fill="#000"/></mask>')
    body = (f'<g fill="none" stroke="{colour}" stroke-width="{n(w)}" stroke-linecap="round">'
            f'<ellipse rx="{n(rx)}" ry="{n(ry)}" transform="{place}" mask="url(#{prefix}-behind)"/>'
            f'<path d="{front}" transform="{place}"/></g>'
            f'<circle cx="{n(cx)}" cy="{n(cy)}" r="{n(r)}" fill="{colour}" mask="url(#{prefix}-gap)"/>')
    return defs, body


def wordmark_path(height):
    """The outlined word: (path data, width) at the given cap-to-baseline box height."""
    font = TTFont(FONT)
    glyphs = font.getGlyphSet()
    cmap = font.getBestCmap()
    ascent = font["hhea"].ascent
    descent = -font["hhea"].descent
    scale = height / (ascent + descent)
    pen = SVGPathPen(glyphs, ntos=n)
    x = 0
    for ch in WORD:
        name = cmap[ord(ch)]
        glyph = glyphs[name]
        glyph.draw(TransformPen(pen, (scale, 0, 0, -scale, x * scale, ascent * scale)))
        x += glyph.width
    return pen.getCommands(), x * scale


def wordmark(colour):
    d, width = wordmark_path(48)
    return svg(width, 48, f'<path fill="{colour}" d="{d}"/>')


def lockup(colour):
    d, width = wordmark_path(48)
    defs, body = mark_parts(colour, "l", 28, 28, 0.56)
    return svg(56 + 12 + width, 56, body + f'<path fill="{colour}" transform="translate(68 4)" d="{d}"/>', defs)


def mark(colour, background=None):
    defs, body = mark_parts(colour, "m")
    back = f'<rect width="100" height="100" rx="22" fill="{background}"/>' if background else ""
    return svg(100, 100, back + body, defs)


def app_icon():
    # the mark on night, inset so the rounded square reads at 16 px too
    defs, body = mark_parts(MOON, "a", 50, 50, 0.78)
    return svg(100, 100, f'<rect width="100" height="100" rx="22" fill="{NIGHT}"/>' + body, defs)


def tray(state):
    """The menu bar mark with its state: idle bare, live a dot, paused two bars, waiting a ring."""
    defs, body = mark_parts(MONO, "t", 50, 50, 0.9)
    badge = {
        "idle": "",
        "live": f'<circle cx="80" cy="80" r="17" fill="#fff"/><circle cx="80" cy="80" r="12" fill="{LIVE}"/>',
        "paused": ('<circle cx="80" cy="80" r="18" fill="#fff"/>'
                   f'<path d="M74 71v18M86 71v18" stroke="{MONO}" stroke-width="6" stroke-linecap="round"/>'),
        "waiting": ('<circle cx="80" cy="80" r="18" fill="#fff"/>'
                    f'<circle cx="80" cy="80" r="10" fill="none" stroke="{WAIT}" stroke-width="6"/>'),
    }[state]
    return svg(100, 100, body + badge, defs)


def files():
    out = {}
    manifest = {"name": WORD, "colours": {"ink": INK, "night": NIGHT, "moon": MOON},
                "font": {"family": "Comfortaa", "weight": 700, "licence": "SIL Open Font License 1.1"},
                "files": []}

    def add(path, role, variant=None, text=None, source=None, size=None, height=None):
        entry = {"path": path, "role": role}
        if variant:
            entry["variant"] = variant
        entry["type"] = path.rsplit(".", 1)[1]
        if source:
            # a PNG rendered from one of the drawings, at a size or a height (width follows)
            entry["source"] = source
            entry["width"], entry["height"] = png_box(out[source], size, height)
        manifest["files"].append(entry)
        if text is not None:
            out[path] = text

    add("kestrove-icon.svg", "app-icon", None, app_icon())
    for size in APP_ICON_SIZES:
        add(f"kestrove-{size}.png", "app-icon", source="kestrove-icon.svg", size=size)
    add("kestrove.ico", "app-icon")
    add("kestrove.icns", "app-icon")
    for variant, colour in (("light", INK), ("dark", MOON), ("mono", MONO)):
        for role, draw, height in (("mark", mark, 512), ("lockup", lockup, 224), ("wordmark", wordmark, 192)):
            name = f"kestrove-{role}-{variant}"
            add(f"{name}.svg", role, variant, draw(colour))
            if variant != "mono":
                add(f"{name}.png", role, variant, source=f"{name}.svg", height=height)
    for state in ("idle", "live", "paused", "waiting"):
        add(f"kestrove-tray-{state}.svg", "tray", state, tray(state))
        add(f"kestrove-tray-{state}.png", "tray", state, source=f"kestrove-tray-{state}.svg", size=44)
    # the wordmark's font (Comfortaa Bold, an OFL face Debian packages) under the page's font key
    add("fonts/Outfit-600.ttf", "font")
    add("fonts/OFL.txt", "font-licence")
    out["manifest.json"] = json.dumps(manifest, indent=2) + "\n"
    return out


def png_box(svg_text, size, height):
    if size:
        return size, size
    w, h = (float(v) for v in svg_text.split('viewBox="0 0 ', 1)[1].split('"', 1)[0].split())
    return round(w * height / h), height


def viewer_palette():
    """The viewer's pages' style sheet: the colours of the app's brand palette (its first :root
    block's --tf-* colours), so that both look alike."""
    sheet = APP_SHEET.read_text()
    block = sheet[sheet.index(":root {"):]
    block = block[:block.index("}")]
    colours = [line.strip() for line in block.splitlines()
               if line.strip().startswith("--tf-") and ": #" in line]
    return ("/* The brand's palette for the viewer's pages: the colours of the desktop app's brand style\n"
            "   sheet, so that both look alike; brand.py writes it from src/app/web/tallowfen.css. Its\n"
            "   display face and motion stay with the app, whose pages serve the font; the viewer's pages\n"
            "   use the system face. */\n"
            ":root {\n" + "".join(f"  {line}\n" for line in colours) + "}\n")


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    outputs = {BRAND / path: text for path, text in files().items()}
    outputs[VIEWER_PALETTE] = viewer_palette()
    for target, text in outputs.items():
        path = str(target.relative_to(ROOT))
        if check:
            if not target.exists() or target.read_text() != text:
                stale.append(path)
        else:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(text)
    if stale:
        print("brand files differ from their drawing: " + ", ".join(stale) + " (run brand.py)")
        return 1
    print("brand files are current" if check else "brand files written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
