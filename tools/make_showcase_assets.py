#!/usr/bin/env python3
"""Writes the showcase sample's assets, all made here (no third-party art):

  assets/crate.png             a 64x64 checked crate texture for the 3D models
  assets/hero.json, .atlas, .png   a small skeleton (hip, body, arm) with a "wave" animation
  assets/chime.wav             a short two-note chime (mono, 16-bit, 22050 Hz)
  assets/layout-graph.bin      the render graph's layouts (a "default" stage and phase)

The output is the same on every run, so the committed files can be checked against it:
    python3 tools/make_showcase_assets.py [--check] [bundle folder]
"""
import argparse
import json
import math
import os
import struct
import sys
import zlib


def png(width, height, pixel):
    """An RGBA8 PNG; pixel(x, y) gives (r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def crate(x, y):
    edge = x < 4 or y < 4 or x >= 60 or y >= 60 or abs(x - y) < 3 or abs(x + y - 63) < 3
    if edge:
        return (92, 58, 30, 255)
    shade = 150 + ((x // 8 + y // 8) % 2) * 30
    return (shade, int(shade * 0.7), int(shade * 0.4), 255)


def hero_image(x, y):
    # Three 32x32 regions side by side: hip (grey), body (blue), arm (orange).
    region = x // 32
    inner = 2 <= x % 32 < 30 and 2 <= y < 30
    colours = [(120, 120, 130), (60, 110, 220), (240, 150, 40)]
    r, g, b = colours[region]
    return (r, g, b, 255) if inner else (0, 0, 0, 0)


HERO_ATLAS = """hero.png
size: 96, 32
format: RGBA8888
filter: Linear,Linear
repeat: none
hip
  rotate: false
  xy: 0, 0
  size: 32, 32
  orig: 32, 32
  offset: 0, 0
  index: -1
body
  rotate: false
  xy: 32, 0
  size: 32, 32
  orig: 32, 32
  offset: 0, 0
  index: -1
arm
  rotate: false
  xy: 64, 0
  size: 32, 32
  orig: 32, 32
  offset: 0, 0
  index: -1
"""


def hero_json():
    skeleton = {
        "skeleton": {"hash": "showcase-hero", "spine": "3.8.99", "width": 96, "height": 96},
        "bones": [
            {"name": "root"},
            {"name": "hip", "parent": "root", "y": 16},
            {"name": "body", "parent": "hip", "length": 32, "rotation": 90, "y": 16},
            {"name": "arm", "parent": "body", "length": 24, "x": 24, "rotation": -90},
        ],
        "slots": [
            {"name": "hip", "bone": "hip", "attachment": "hip"},
            {"name": "body", "bone": "body", "attachment": "body"},
            {"name": "arm", "bone": "arm", "attachment": "arm"},
        ],
        "skins": [{
            "name": "default",
            "attachments": {
                "hip": {"hip": {"width": 32, "height": 32}},
                "body": {"body": {"x": 16, "rotation": -90, "width": 32, "height": 32}},
                "arm": {"arm": {"x": 12, "width": 32, "height": 32}},
            },
        }],
        "animations": {
            "wave": {
                "bones": {
                    "arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 0.5, "angle": 60},
                                       {"time": 1, "angle": 0}]},
                    "body": {"rotate": [{"time": 0, "angle": 0}, {"time": 0.5, "angle": -8},
                                        {"time": 1, "angle": 0}]},
                }
            }
        },
    }
    return (json.dumps(skeleton, indent=1, sort_keys=True) + "\n").encode()


def chime():
    rate = 22050
    samples = bytearray()
    for i in range(int(rate * 0.4)):
        t = i / rate
        note = 880.0 if t < 0.2 else 1320.0
        envelope = math.exp(-8.0 * (t % 0.2))
        value = int(12000 * envelope * math.sin(2 * math.pi * note * t))
        samples.extend(struct.pack("<h", value))
    header = (b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVE" + b"fmt " +
              struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" +
              struct.pack("<I", len(samples)))
    return header + bytes(samples)


# The engine's global blocks the showcase's shaders read, as the engine lays out set 0: the
# frame's (binding 0) and the camera's (binding 1); "m" a mat4 (type 25), "v" a vec4 (16).
GLOBAL_BLOCKS = [
    ("KSGlobal", "v", ["ks_time", "ks_screenSize", "ks_nativeSize", "ks_probeInfo",
                       "ks_debug_view_mode"]),
    ("KSCamera", "m", ["ks_matView", "ks_matViewInv", "ks_matProj", "ks_matProjInv",
                       "ks_matViewProj", "ks_matViewProjInv"]),
    ("KSCamera", "v", ["ks_cameraPos", "ks_surfaceTransform", "ks_screenScale", "ks_exposure",
                       "ks_mainLitDir", "ks_mainLitColor", "ks_ambientSky", "ks_ambientGround",
                       "ks_fogColor", "ks_fogBase", "ks_fogAdd", "ks_nearFar", "ks_viewPort"]),
]


def layout_graph():
    """The layout archive render.Factory.init reads: every value is a little-endian double,
    a text is its length and then its bytes. One "default" stage with a "default" phase, where
    the effects' passes go; the stage's pass set holds the global blocks (the pipeline fills
    them for each pass and camera), the other sets come from the effects."""
    out = bytearray()

    def number(n):
        out.extend(struct.pack("<d", n))

    def text(s):
        number(len(s))
        out.extend(s.encode())

    blocks = []  # (name, [(member, type)]) in binding order
    for name, kind, members in GLOBAL_BLOCKS:
        if not blocks or blocks[-1][0] != name:
            blocks.append((name, []))
        blocks[-1][1].extend((m, 25 if kind == "m" else 16) for m in members)
    values = [m for _, members in blocks for m, _ in members]
    vertex_and_fragment = 0x11

    no_parent = 4294967295
    number(2)  # vertices
    number(0)
    number(1)  # stages
    number(1)  # phases
    # The stage: kind, parent, name, value, descriptor sets, entries.
    for value in (0, no_parent):
        number(value)
    text("default")
    number(0)
    number(1)  # one set: the pass's (rate 3)
    number(3)
    # Its layout: marker, descriptors, uniform buffers, sampler textures; one range of uniform
    # buffers from binding 0 (type order 0) naming the blocks (descriptor ids 0, 1 ...).
    for value in (0, len(blocks), len(blocks), 0, 1, 0, vertex_and_fragment, 0, len(blocks),
                  len(blocks)):
        number(value)
    for i in range(len(blocks)):
        for value in (i, 0, 1):  # id, uniform type, array count
            number(value)
    number(len(blocks))
    for i, (name, members) in enumerate(blocks):
        for value in (i, 0, i):  # key (its descriptor id), set, binding
            number(value)
        text(name)
        number(len(members))
        for member, kind in members:
            text(member)
            number(kind)
            number(1)
        number(1)  # count
    number(len(blocks))  # binding index: id, binding
    for i in range(len(blocks)):
        number(i)
        number(i)
    number(len(blocks))  # the device bindings: binding, uniform buffer (1), count, stages
    for i in range(len(blocks)):
        for value in (i, 1, 1, vertex_and_fragment):
            number(value)
    number(0)  # entries
    # The phase under it: kind, parent, name, value, descriptor sets, label, programs, index.
    for value in (1, 0):
        number(value)
    text("default")
    number(0)
    number(0)
    text("default")
    number(0)
    number(0)
    # Descriptor names and their ids; value names (the blocks' members) and their ids.
    number(len(blocks))
    for name, _ in blocks:
        text(name)
    number(len(blocks))
    for i, (name, _) in enumerate(blocks):
        text(name)
        number(i)
    number(len(values))
    for i, name in enumerate(values):
        text(name)
        number(i)
    for _ in range(2):  # layouts, variant groups
        number(0)
    return bytes(out)


def assets():
    return {
        "assets/crate.png": png(64, 64, crate),
        "assets/hero.png": png(96, 32, hero_image),
        "assets/hero.atlas": HERO_ATLAS.encode(),
        "assets/hero.json": hero_json(),
        "assets/chime.wav": chime(),
        "assets/layout-graph.bin": layout_graph(),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bundle", nargs="?",
                        default=os.path.join(os.path.dirname(__file__), "..", "samples", "showcase"))
    parser.add_argument("--check", action="store_true",
                        help="only compare the files in the bundle with what would be written")
    options = parser.parse_args()
    stale = []
    for name, data in assets().items():
        path = os.path.join(options.bundle, name)
        try:
            with open(path, "rb") as f:
                same = f.read() == data
        except OSError:
            same = False
        if same:
            continue
        if options.check:
            stale.append(name)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        print("wrote " + path)
    if stale:
        print("showcase assets differ from the generator: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
