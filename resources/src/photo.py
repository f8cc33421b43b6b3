#!/usr/bin/python3
"""Draws the About dialog's photograph: an editor screen with C++ source, seen at a slant.

The screen is drawn flat first (editor window with tab bar, line numbers, highlighted code),
set in a monitor bezel, and then photographed by a small camera model: perspective projection,
depth of field from the distance of each point to the focal plane, screen glow, a colour
grade, vignetting and sensor noise. Everything is seeded, so two runs give the same bytes.

Usage: photo.py OUTPUT.jpg
"""

import math
import random
import re
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

OUT_W, OUT_H = 300, 200
SUPER = 4  # the projection is rendered at this multiple of the output size

FONT_DIR = "/usr/share/fonts/truetype/dejavu/"
MONO = FONT_DIR + "DejaVuSansMono.ttf"
MONO_BOLD = FONT_DIR + "DejaVuSansMono-Bold.ttf"
SANS = FONT_DIR + "DejaVuSans.ttf"

# The flat screen, in screen pixels.
SCREEN_W, SCREEN_H = 1600, 1000
TAB_H = 58
STATUS_H = 34
GUTTER_W = 118
LINE_H = 42
FONT_PX = 27
FIRST_LINE = 19
CURRENT_LINE = 36
BEZEL = 46

# The camera, in degrees and screen pixels: the monitor is turned 36 degrees about its upright
# axis (its left edge, with the line numbers, nearest to the lens), tipped 8 degrees and rolled
# 5, and its centre lies at CAMERA_SHIFT from the lens. The lens focuses on a point a few
# characters into the code (FOCUS_AT, on the flat screen); APERTURE sets how fast the picture
# blurs away from that distance.
CAMERA_YAW, CAMERA_PITCH, CAMERA_ROLL = -36.0, -8.0, 5.0
CAMERA_SHIFT = (260.0, 70.0, 1500.0)
CAMERA_FOCAL = 1150.0
FOCUS_AT = (GUTTER_W + 170, TAB_H + 14 + 15.5 * LINE_H)
APERTURE = 10.5  # blur radius in output pixels = APERTURE * |z - z_focus| / z

# The editor's colours: a dark theme of our own.
BG = (30, 33, 40)
GUTTER_BG = (27, 30, 36)
CURRENT_BG = (40, 44, 54)
TAB_BAR_BG = (22, 24, 29)
STATUS_BG = (24, 27, 33)
LINE_NO = (140, 148, 164)
LINE_NO_CURRENT = (190, 198, 210)
INDENT_GUIDE = (44, 48, 57)
COLOURS = {
    "plain": (214, 220, 228),
    "punct": (160, 170, 184),
    "keyword": (206, 137, 230),
    "type": (240, 196, 110),
    "function": (104, 180, 244),
    "member": (236, 128, 136),
    "string": (164, 210, 120),
    "number": (240, 164, 94),
    "comment": (112, 122, 138),
    "preproc": (228, 120, 150),
    "namespace": (124, 206, 210),
}

CODE = r"""#pragma once

#include <chrono>

namespace lumen {

/// Keeps a steady frame rate and tells how far each frame ran over.
class FramePacer {
public:
    explicit FramePacer(int targetFps)
        : budget_(std::chrono::microseconds(1'000'000 / targetFps)) {}

    // Call once per frame; returns the time spent beyond the budget.
    std::chrono::microseconds tick() {
        const auto now = Clock::now();
        const auto spent = now - last_;
        last_ = now;
        ++frames_;
        if (spent <= budget_)
            return std::chrono::microseconds::zero();
        return std::chrono::duration_cast<std::chrono::microseconds>(spent - budget_);
    }

    double averageFps() const {
        const double secs = std::chrono::duration<double>(last_ - start_).count();
        return secs > 0.0 ? frames_ / secs : 0.0;
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_ = start_;
    std::chrono::microseconds budget_;
    long frames_ = 0;
};

} // namespace lumen
"""

KEYWORDS = {"class", "public", "private", "explicit", "const", "auto", "return", "if",
            "using", "double", "long", "int", "namespace"}
TYPES = {"FramePacer", "Clock", "microseconds", "time_point", "steady_clock", "duration"}
NAMESPACES = {"std", "chrono", "lumen"}
TOKEN = re.compile(r"(?P<comment>//.*)|(?P<preproc>#\w+)|(?P<string><[\w.]+>(?=$))"
                   r"|(?P<number>\d[\d']*(\.\d+)?)|(?P<word>[A-Za-z_]\w*)|(?P<space>\s+)|(?P<punct>.)")


def tokens(line):
    """Splits one line of code into (text, colour class) runs, as an editor would colour them."""
    out = []
    for m in TOKEN.finditer(line):
        kind = m.lastgroup
        text = m.group(0)
        if kind == "word":
            rest = line[m.end():]
            if text in KEYWORDS:
                kind = "keyword"
            elif text in TYPES:
                kind = "type"
            elif text in NAMESPACES:
                kind = "namespace"
            elif text.endswith("_"):
                kind = "member"
            elif rest.startswith("(") or rest.startswith("<"):
                kind = "function"
            else:
                kind = "plain"
        elif kind == "space":
            kind = "plain"
        out.append((text, kind))
    return out


def draw_screen():
    """The editor window as the monitor shows it, flat."""
    img = Image.new("RGB", (SCREEN_W, SCREEN_H), BG)
    d = ImageDraw.Draw(img)
    mono = ImageFont.truetype(MONO, FONT_PX)
    mono_bold = ImageFont.truetype(MONO_BOLD, FONT_PX)
    small = ImageFont.truetype(SANS, 22)
    char_w = mono.getlength("m")

    # Tab bar with two files open, the first one active.
    d.rectangle([0, 0, SCREEN_W, TAB_H], fill=TAB_BAR_BG)
    d.rectangle([0, 0, 300, TAB_H], fill=BG)
    d.rectangle([0, TAB_H - 3, 300, TAB_H], fill=(104, 180, 244))
    d.text((34, 17), "frame_pacer.h", font=small, fill=(214, 220, 228))
    d.text((336, 17), "renderer.cpp", font=small, fill=(120, 128, 142))
    d.line([(301, 10), (301, TAB_H - 10)], fill=(40, 44, 52), width=2)

    # Gutter, current line, status bar.
    top = TAB_H + 14
    d.rectangle([0, TAB_H, GUTTER_W, SCREEN_H], fill=GUTTER_BG)
    cur_y = top + (CURRENT_LINE - FIRST_LINE) * LINE_H
    d.rectangle([GUTTER_W, cur_y - 4, SCREEN_W, cur_y + LINE_H - 6], fill=CURRENT_BG)
    d.rectangle([0, SCREEN_H - STATUS_H, SCREEN_W, SCREEN_H], fill=STATUS_BG)
    d.text((24, SCREEN_H - STATUS_H + 6), "Ln 36, Col 29    UTF-8    C++", font=small,
           fill=(128, 136, 150))

    lines = CODE.split("\n")
    x0 = GUTTER_W + 30
    for i, line in enumerate(lines):
        y = top + i * LINE_H
        if y > SCREEN_H - STATUS_H - LINE_H:
            break
        number = FIRST_LINE + i
        colour = LINE_NO_CURRENT if number == CURRENT_LINE else LINE_NO
        label = str(number)
        d.text((GUTTER_W - 22 - mono.getlength(label), y), label, font=mono, fill=colour)
        # Lines changed since the last commit carry a mark beside their number.
        if 32 <= number <= 34:
            d.rectangle([GUTTER_W - 8, y - 4, GUTTER_W - 3, y + LINE_H - 6], fill=(96, 170, 112))
        indent = len(line) - len(line.lstrip(" "))
        for level in range(4, indent, 4):
            gx = x0 + level * char_w - char_w * 4 + 2
            d.line([(gx, y - 4), (gx, y + LINE_H - 6)], fill=INDENT_GUIDE, width=2)
        x = x0
        for text, kind in tokens(line):
            font = mono_bold if kind == "keyword" else mono
            d.text((x, y), text, font=font, fill=COLOURS[kind])
            x += char_w * len(text)
        if number == CURRENT_LINE:
            d.rectangle([x0 + 28 * char_w, y - 2, x0 + 28 * char_w + 2, y + LINE_H - 8],
                        fill=(230, 234, 240))

    # Miniature of the whole file at the right edge, with the visible part marked.
    mx, my = SCREEN_W - 200, TAB_H + 16
    d.rectangle([mx - 12, TAB_H, SCREEN_W, SCREEN_H - STATUS_H], fill=(27, 30, 36))
    d.rectangle([mx - 12, my + 18 * 6, SCREEN_W - 20, my + 40 * 6], fill=(38, 42, 51))
    for i, line in enumerate(lines * 3):
        x = mx + (len(line) - len(line.lstrip(" "))) * 4
        for text, kind in tokens(line.strip()):
            if not text.isspace():
                d.rectangle([x, my + i * 6, x + len(text) * 4 - 1, my + i * 6 + 3],
                            fill=COLOURS[kind])
            x += len(text) * 4
    # Scroll bar.
    d.rectangle([SCREEN_W - 16, TAB_H + 120, SCREEN_W - 6, TAB_H + 420], fill=(52, 57, 68))
    return img


def draw_monitor(screen):
    """The screen in its bezel, with the faint sheen that a glossy panel picks up."""
    w, h = SCREEN_W + 2 * BEZEL, SCREEN_H + 2 * BEZEL
    mon = Image.new("RGB", (w, h), (14, 15, 17))
    d = ImageDraw.Draw(mon)
    d.rectangle([3, 3, w - 4, h - 4], outline=(34, 36, 40), width=3)
    mon.paste(screen, (BEZEL, BEZEL))
    sheen = Image.new("L", (w, h), 0)
    ds = ImageDraw.Draw(sheen)
    ds.polygon([(w * 0.35, 0), (w * 0.62, 0), (w * 0.30, h), (w * 0.05, h)], fill=16)
    sheen = sheen.filter(ImageFilter.GaussianBlur(120))
    mon = ImageChops.add(mon, Image.merge("RGB", (sheen, sheen, sheen)))
    return mon


class Camera:
    """A pinhole camera looking at the monitor plane, turned about its upright and level axes."""

    def __init__(self, mon_w, mon_h):
        self.cx, self.cy = mon_w / 2, mon_h / 2
        yaw, pitch, roll = (math.radians(a) for a in (CAMERA_YAW, CAMERA_PITCH, CAMERA_ROLL))
        cy_, sy = math.cos(yaw), math.sin(yaw)
        cp, sp = math.cos(pitch), math.sin(pitch)
        cr, sr = math.cos(roll), math.sin(roll)
        # Rotation = roll * pitch * yaw, applied to points of the plane z = 0.
        ry = [[cy_, 0, sy], [0, 1, 0], [-sy, 0, cy_]]
        rx = [[1, 0, 0], [0, cp, -sp], [0, sp, cp]]
        rz = [[cr, -sr, 0], [sr, cr, 0], [0, 0, 1]]
        self.rot = mul(rz, mul(rx, ry))
        self.shift = CAMERA_SHIFT
        self.focal = CAMERA_FOCAL * SUPER / 4
        self.centre = (OUT_W * SUPER / 2, OUT_H * SUPER / 2)

    def to_camera(self, u, v):
        x, y = u - self.cx, v - self.cy
        r = self.rot
        return (r[0][0] * x + r[0][1] * y + self.shift[0],
                r[1][0] * x + r[1][1] * y + self.shift[1],
                r[2][0] * x + r[2][1] * y + self.shift[2])

    def project(self, u, v):
        x, y, z = self.to_camera(u, v)
        return (self.centre[0] + self.focal * x / z, self.centre[1] + self.focal * y / z)


def mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def solve(m, rhs):
    """Gaussian elimination with partial pivoting, for the 8 x 8 homography system."""
    n = len(rhs)
    a = [row[:] + [rhs[i]] for i, row in enumerate(m)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(a[r][c]))
        a[c], a[p] = a[p], a[c]
        for r in range(n):
            if r != c:
                f = a[r][c] / a[c][c]
                for k in range(c, n + 1):
                    a[r][k] -= f * a[c][k]
    return [a[i][n] / a[i][i] for i in range(n)]


def homography(src, dst):
    """Coefficients that map each dst point to its src point, as PIL's PERSPECTIVE wants."""
    m, rhs = [], []
    for (u, v), (x, y) in zip(src, dst):
        m.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        rhs.append(u)
        m.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        rhs.append(v)
    return solve(m, rhs)


def draw_room(w, h):
    """The dim room behind the monitor; it is far out of focus, so soft shapes will do."""
    room = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(room)
    for y in range(h):
        t = y / (h - 1)
        d.line([(0, y), (w, y)], fill=(int(26 - 12 * t), int(29 - 13 * t), int(36 - 15 * t)))
    d.ellipse([w * 0.02, h * 0.05, w * 0.16, h * 0.24], fill=(96, 74, 52))    # a lamp
    d.rectangle([0, h * 0.80, w, h], fill=(20, 17, 15))                       # the desk
    d.ellipse([w * 0.05, h * 0.70, w * 0.12, h * 0.78], fill=(60, 90, 120))  # a phone's light
    return room.filter(ImageFilter.GaussianBlur(w / 60))


def depth_blur(sharp, radius_of):
    """Depth of field: each pixel takes its value from blur levels chosen by its circle of
    confusion, blending the two nearest levels."""
    levels = [0.0, 0.5, 1.0, 1.6, 2.3, 3.2, 4.3]
    blurred = [sharp if r == 0 else sharp.filter(ImageFilter.GaussianBlur(r)) for r in levels]
    data = [list(b.getdata()) for b in blurred]
    out = []
    w, h = sharp.size
    for y in range(h):
        for x in range(w):
            r = min(radius_of(x, y), levels[-1])
            i = 0
            while i < len(levels) - 2 and levels[i + 1] < r:
                i += 1
            t = (r - levels[i]) / (levels[i + 1] - levels[i])
            t = max(0.0, min(1.0, t))
            a, b = data[i][y * w + x], data[i + 1][y * w + x]
            out.append(tuple(int(a[c] + (b[c] - a[c]) * t + 0.5) for c in range(3)))
    img = Image.new("RGB", (w, h))
    img.putdata(out)
    return img


def main(path):
    screen = draw_screen()
    mon = draw_monitor(screen)
    mw, mh = mon.size
    cam = Camera(mw, mh)

    big_w, big_h = OUT_W * SUPER, OUT_H * SUPER
    corners = [(0, 0), (mw, 0), (mw, mh), (0, mh)]
    coeffs = homography(corners, [cam.project(u, v) for u, v in corners])

    # Where the monitor lies in the picture, and the monitor itself, rendered large.
    perspective = Image.Transform.PERSPECTIVE
    mask = Image.new("L", mon.size, 255).transform((big_w, big_h), perspective, coeffs,
                                                   Image.Resampling.BILINEAR)
    warped = mon.transform((big_w, big_h), perspective, coeffs, Image.Resampling.BICUBIC)
    scene = Image.composite(warped, draw_room(big_w, big_h), mask)
    sharp = scene.resize((OUT_W, OUT_H), Image.Resampling.LANCZOS)
    inside = mask.resize((OUT_W, OUT_H), Image.Resampling.BILINEAR)

    # Distance along the camera axis of the monitor point seen at each output pixel.
    a, b, c, d, e, f, g, h = coeffs

    def depth(x, y):
        X, Y = (x + 0.5) * SUPER, (y + 0.5) * SUPER
        w = g * X + h * Y + 1
        return cam.to_camera((a * X + b * Y + c) / w, (d * X + e * Y + f) / w)[2]

    focus = cam.to_camera(BEZEL + FOCUS_AT[0], BEZEL + FOCUS_AT[1])[2]
    inside_px = inside.load()

    def radius_of(x, y):
        r_plane = APERTURE * abs(depth(x, y) - focus) / depth(x, y)
        room = 1.0 - inside_px[x, y] / 255.0
        return r_plane * (1 - room) + 4.3 * room

    photo = depth_blur(sharp, radius_of)

    # The screen glows: its light spills softly over its surroundings.
    glow = photo.filter(ImageFilter.GaussianBlur(9))
    photo = ImageChops.screen(photo, Image.eval(glow, lambda v: int(max(0, v - 24) * 0.6)))

    # Colour grade, vignetting and sensor noise.
    rnd = random.Random(20240611)
    px = photo.load()
    cxo, cyo = OUT_W * 0.46, OUT_H * 0.48
    rmax = math.hypot(OUT_W / 2, OUT_H / 2)
    for y in range(OUT_H):
        for x in range(OUT_W):
            r, g_, b_ = px[x, y]
            k = 1.0 - 0.50 * (math.hypot(x - cxo, y - cyo) / rmax) ** 2.2
            n = rnd.gauss(0, 3.2)
            rgb = (r * 1.08 + 2, g_ * 1.09 + 3, b_ * 1.12 + 5)
            px[x, y] = tuple(max(0, min(255, int(v * k + n + rnd.gauss(0, 1.4) + 0.5)))
                             for v in rgb)

    photo.save(path, "JPEG", quality=90, progressive=True, optimize=True, subsampling="4:2:0")


if __name__ == "__main__":
    main(sys.argv[1])
