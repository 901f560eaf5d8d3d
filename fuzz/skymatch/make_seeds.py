#!/usr/bin/env python3
"""Writes the seed corpora of Sky Match's fuzz targets (corpus/<target>/) in the byte layouts the
targets read: a few plates with sky, clouds, ground and straight edges, masks of every mode, and
polygons with huge and non-finite coordinates. Run from anywhere; rerunning rewrites the same files.
The seeds camera_* of skymatch_analyses are not made here: they are 64-pixel plates of known
pinhole cameras rendered by tests/skymatch/camera_plate (town and grid scenes), written in the
decoded byte layout."""
import math
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def coord(v, scale=1.0):
    """A coordinate byte: (b - 0x30) * 0.5 * scale, for v in about -24..87 units of scale."""
    b = int(round(v / (0.5 * scale))) + 0x30
    assert 0 <= b < 0xE0, v
    return bytes([b])


def raw_double(v):
    return b"\xf0" + struct.pack("<d", v)


SPECIAL = {"nan": 0xE0, "inf": 0xE1, "-inf": 0xE2, "max": 0xE3, "-max": 0xE4, "1e300": 0xE5,
           "-1e300": 0xE6, "1e154": 0xE7}


def special(name):
    return bytes([SPECIAL[name]])


def scene(w, h, horizon, keyed, seed):
    """Alpha, red, green, blue bytes per pixel: a graded sky with clouds and a sun over ground
    with rays toward a vanishing point and a building's edges."""
    rnd = random.Random(seed)
    clouds = [(rnd.uniform(0, w), rnd.uniform(0, horizon * 0.8), rnd.uniform(3, 9)) for _ in range(5)]
    sun = (w * 0.7, horizon * 0.25)
    vp = (w * 0.45, horizon)
    out = bytearray()
    for y in range(h):
        for x in range(w):
            if y < horizon:
                t = y / max(1, horizon)
                r, g, b = 40 + 130 * t, 90 + 110 * t, 190 + 45 * t
                for cx, cy, cr in clouds:
                    d = math.hypot(x - cx, (y - cy) * 1.6)
                    if d < cr:
                        k = 1 - d / cr
                        shade = 235 if (y - cy) < 0 else 150
                        r, g, b = [c * (1 - k) + shade * k for c in (r, g, b)]
                if math.hypot(x - sun[0], y - sun[1]) < 2.5:
                    r = g = b = 255
                a = 255
            else:
                ang = math.atan2(y - vp[1], x - vp[0])
                stripe = int(ang / (math.pi / 9)) % 2
                r, g, b = (110, 100, 90) if stripe else (60, 55, 50)
                if 8 <= x < 20 and y >= horizon - 14:
                    r, g, b = 30, 30, 35
                a = 0 if keyed else 255
            if 8 <= x < 20 and horizon - 14 <= y < horizon:
                r, g, b = 30, 30, 35
                a = 0 if keyed else 255
            out += bytes([a] + [max(0, min(255, int(c))) for c in (r, g, b)])
    return bytes(out)


def mask(bits, vertices, scale, curved=()):
    out = bytes([bits, len(vertices)])
    for i, (x, y) in enumerate(vertices):
        out += coord(x, scale) + coord(y, scale)
        if i in curved:
            out += b"\x01" + coord(4, scale) + coord(0, scale) + coord(-4, scale) + coord(2, scale)
        else:
            out += b"\x00"
    return out


def mode_bits(mode, invert=False, unreadable=False, open_outline=False):
    return (1 if unreadable else 0) | (2 if invert else 0) | (4 if open_outline else 0) | (mode << 3)


def analyses_seeds():
    seeds = {}
    w, h = 64, 48
    img = scene(w, h, 30, False, 1)
    # Decoded, byte pixels, whole layer as sky: no mask.
    seeds["scene_whole_layer"] = bytes([w - 1, h - 1, 0b0100, 1, 0]) + img
    # Light From Clouds, an Add mask over the sky (curved corners) and a Subtract mask on the sun.
    sky_mask = mask(mode_bits(1), [(0, 0), (64, 0), (64, 29), (0, 29)], 1, curved=(2,))
    sun_cut = mask(mode_bits(2), [(42, 3), (48, 3), (48, 10), (42, 10)], 1)
    seeds["scene_masks_clouds"] = bytes([w - 1, h - 1, 0b0110, 1, 2]) + sky_mask + sun_cut + img
    # Factor 2 outlines, an inverted Intersect mask, a None mask and an unreadable one; rows padded.
    m = (mask(mode_bits(3, invert=True), [(0, 60), (128, 60), (128, 96), (0, 96)], 2)
         + mask(mode_bits(0), [(0, 0), (10, 0), (10, 10)], 2)
         + mask(mode_bits(1, unreadable=True), [(0, 0), (10, 0), (10, 10)], 2))
    seeds["scene_factor2_modes"] = bytes([w - 1, h - 1, 0b100100, 2, 3]) + m + img
    # A pre-keyed sky (ground transparent), so the sky map tells ground from sky.
    seeds["scene_keyed"] = bytes([w - 1, h - 1, 0b0100, 1, 0]) + scene(w, h, 30, True, 2)
    # Every mask set to None.
    seeds["scene_all_none"] = bytes([w - 1, h - 1, 0b0100, 1, 1]) + mask(mode_bits(0), [(0, 0), (64, 0), (64, 29)], 1) + img
    # An open outline with huge and non-finite vertices.
    bad = bytes([mode_bits(1, open_outline=True), 4]) + special("1e300") + coord(0) + b"\x00" + special(
        "nan") + coord(3) + b"\x00" + coord(10) + special("-max") + b"\x00" + coord(40) + coord(40) + b"\x01" + special(
        "inf") + coord(0) + coord(0) + coord(0)
    seeds["scene_bad_outline"] = bytes([w - 1, h - 1, 0b0100, 1, 1]) + bad + img
    # Special floats (encoding 2): NaN, infinities and huge values among ordinary pixels.
    vals = bytearray()
    rnd = random.Random(7)
    for i in range(32 * 32 * 4):
        vals.append(rnd.choice([0xF0, 0xF2, 0xF4, 0xF9, 0xFE]) if rnd.random() < 0.1 else rnd.randrange(120, 240))
    seeds["odd_floats_decoded"] = bytes([31, 31, 0b1000, 1, 0]) + bytes(vals)
    # Raw road: colour floats as they come and sky bytes of any value.
    seeds["odd_floats_raw"] = bytes([31, 31, 0b1011, 1, 0]) + bytes(vals)
    raw_img = bytearray()
    for i in range(0, len(img), 4):
        a, r, g, b = img[i:i + 4]
        raw_img += bytes([r, g, b, 1 if (i // 4) // w < 30 else 0])
    seeds["scene_raw_bytes"] = bytes([w - 1, h - 1, 0b0111, 1, 0]) + bytes(raw_img)
    # Full float bits (encoding 0), a short input that cycles over the plate.
    seeds["float_bits_cycle"] = bytes([63, 63, 0b0000, 1, 0]) + struct.pack("<4f", 1.0, 0.3, 0.5, 0.9) + struct.pack(
        "<4f", 1.0, 0.2, 0.2, 0.2) + struct.pack("<4f", float("nan"), 1e38, -1.0, 0.5)
    # Tiny plates: 1 x 1, 2 x 2, 4 x 4.
    for side in (1, 2, 4):
        seeds["tiny_%d" % side] = bytes([side - 1, side - 1, 0b0100, 1, 0]) + bytes([255, 200, 100, 50] * side * side)
    return seeds


def polygon(points):
    out = b""
    for x, y in points:
        out += (x if isinstance(x, bytes) else coord(x)) + (y if isinstance(y, bytes) else coord(y))
    return out


def mask_fill_seeds():
    seeds = {}
    flat = coord(1) * 12  # factor byte then 12 vertex coordinates of the flattening check
    head = lambda w, h, inv, pre: bytes([w - 1, h - 1, inv, pre])
    sq = [(4, 4), (20, 4), (20, 20), (4, 20)]
    seeds["square"] = head(32, 32, 0, 0) + bytes([3]) + flat + bytes([len(sq), 1]) + polygon(sq)
    star = [(16 + 14 * math.cos(k * 4 * math.pi / 5), 16 + 14 * math.sin(k * 4 * math.pi / 5)) for k in range(5)]
    seeds["star_inverted_prefilled"] = head(32, 32, 1, 0x5A) + bytes([3]) + flat + bytes([5, 1]) + polygon(star)
    zig = [(2 + 1.5 * k, 2 if k % 2 == 0 else 60) for k in range(40)] + [(62, 62), (0, 62)]
    seeds["zigzag_many_crossings"] = head(64, 64, 0, 0) + bytes([3]) + flat + bytes([len(zig), 2]) + polygon(zig)
    huge = []
    for k in range(40):
        huge.append((special("1e300") if k % 2 == 0 else special("-1e300"), coord((k * 3) % 60)))
    seeds["huge_coordinates"] = head(64, 64, 0, 0) + bytes([3]) + flat + bytes([len(huge), 1]) + polygon(huge)
    maxes = [(special("max"), special("max")), (special("-max"), special("-max")), (coord(10), coord(30))] * 12
    seeds["max_coordinates"] = head(64, 64, 1, 0) + bytes([3]) + flat + bytes([len(maxes), 1]) + polygon(maxes)
    seeds["nan_point"] = head(16, 16, 0, 0xFF) + bytes([3]) + flat + bytes([4, 1]) + polygon(
        [(1, 1), (special("nan"), 5), (10, 10), (1, 10)])
    seeds["two_points"] = head(8, 8, 1, 0) + bytes([3]) + flat + bytes([2, 1]) + polygon([(1, 1), (5, 5)])
    odd_flat = bytes([0]) + special("1e300") + coord(2) + special("-max") + coord(0) + special("inf") + coord(1) + coord(
        3) * 6
    seeds["flatten_overflow"] = head(8, 8, 0, 0) + odd_flat + bytes([3, 1]) + polygon([(0, 0), (8, 0), (0, 8)])
    return seeds


def write(target, seeds):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("skymatch_analyses", analyses_seeds())
    write("skymatch_mask_fill", mask_fill_seeds())
