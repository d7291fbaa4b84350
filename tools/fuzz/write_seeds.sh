#!/usr/bin/env bash
# Writes the seeds of the fuzz targets whose seeds are small texts and files made here (the image,
# inflation and skeletal-runtime seeds come from make_seeds and make_spine_seeds). Nothing is
# taken from elsewhere. Used by the fuzz scripts and by the replay tests of the normal build.
#   bash tools/fuzz/write_seeds.sh json|jsc|http|unzip|manifest|mesh|layout_archive|plist_json|bindings|asset_bindings|shader_bindings|shader_translation|light_probe|effect_bindings|material_bindings|mesh_bindings|gfx_bindings|scene_model_bindings|font FOLDER
#   bash tools/fuzz/write_seeds.sh all ROOT MAKE_SEEDS MAKE_SPINE_SEEDS   (every target, ROOT/<target>)
set -euo pipefail
target="${1:?usage: write_seeds.sh TARGET FOLDER | all ROOT MAKE_SEEDS MAKE_SPINE_SEEDS}"
out="${2:?a folder}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

case "$target" in
all)
    for name in image ksz atlas skeleton_binary spine_json skeleton_json spine_bindings; do
        mkdir -p "$out/$name"
    done
    "${3:?make_seeds}" "$out/image" "$out/ksz"
    "${4:?make_spine_seeds}" "$out"
    for name in json jsc http unzip manifest mesh layout_archive plist_json bindings asset_bindings shader_bindings \
        shader_translation light_probe effect_bindings material_bindings mesh_bindings gfx_bindings \
        scene_model_bindings font; do
        bash "$here/write_seeds.sh" "$name" "$out/$name"
    done
    exit 0 ;;
esac
mkdir -p "$out"
case "$target" in
json)
    # Service lists of our own: the usual one, odd entries, and nesting at the depth limit.
    printf '{"serviceClasses": ["Module.GameSDKService", "Other"]}' > "$out/service"
    printf '{"serviceClasses": [42, null, {"a": [1.5e3, true]}, "a.b.C"], "x": "\\u00e9"}' \
        > "$out/entries"
    { printf '{"serviceClasses": '; printf '[%.0s' {1..255}; printf ']%.0s' {1..255}; printf '}'; } \
        > "$out/deep" ;;
jsc)
    # A plain script, a gzip-wrapped one and one with a 16-byte key in front.
    printf '\x00var a = requireModule("x"); a.run();' > "$out/script"
    { printf '\x05'; printf 'exports.v = 1;\n%.0s' {1..40} | gzip -9nc; } > "$out/gzip"
    printf '\x100123456789abcdef(requireModule(a)requireModule(b))' > "$out/key16" ;;
http)
    printf 'HTTP/1.1 200 OK\nContent-Type: text/plain\nX-Two:  2\nHTTP/1.0 418 \n' > "$out/status"
    printf 'http://www.example.com/a/b\0a=1; Domain=example.com; Path=/; Secure, b=2; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Max-Age=60' \
        > "$out/cookies"
    printf '# Netscape HTTP Cookie File\n\n.example.com\tTRUE\t/\tFALSE\t0\tn\tv\n' > "$out/file" ;;
unzip)
    # Made with Python's zipfile: nested files, a folder entry, a ".." name.
    python3 - "$out" <<'PY'
import sys, zipfile, os
d = sys.argv[1]
with zipfile.ZipFile(os.path.join(d, "nested.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("a.txt", "alpha" * 20)
    z.writestr("dir/", "")
    z.writestr("dir/b.bin", bytes(range(256)) * 4)
with zipfile.ZipFile(os.path.join(d, "dotdot.zip"), "w") as z:
    z.writestr("ok.txt", "ok")
    z.writestr("../escape.txt", "no")
with zipfile.ZipFile(os.path.join(d, "stored.zip"), "w", zipfile.ZIP_STORED) as z:
    z.writestr("s.txt", "stored")
# Streams for the zlib and gzip unpackers: bombs of zeros past the target's 24 MiB limit (a zlib
# stream has no trailer; the gzip one claims 4 GiB), and gzip members one after another.
import gzip, zlib
zeros = bytes(32 << 20)
open(os.path.join(d, "zlib-bomb"), "wb").write(zlib.compress(zeros, 9))
forged = bytearray(gzip.compress(zeros, 9, mtime=0))
forged[-4:] = b"\xff\xff\xff\xff"
open(os.path.join(d, "gzip-bomb-forged"), "wb").write(bytes(forged))
open(os.path.join(d, "gzip-members"), "wb").write(
    gzip.compress(b"first member " * 300, mtime=0) + gzip.compress(b"second", mtime=0))
PY
    ;;
manifest)
    printf '%s\0%s' \
        '{"version":"1.0","packageUrl":"http://p","assets":{"a":{"md5":"1","size":3},"b":{"path":"x/b","md5":"2"}},"searchPaths":["s"]}' \
        '{"version":"1.1","groupVersions":{"g":"1"},"assets":{"a":{"md5":"9","downloadState":1},"c":{"md5":"3","compressed":true}}}' \
        > "$out/pair"
    printf '{"version":"2.0.1","remoteManifestUrl":"http://m","updating":true}' > "$out/version" ;;
layout_archive)
    # Layout-graph archives written here: one stage; a pass with a set, a phase with a set, a
    # program and the name tables; the second cut short; a deep chain of stages.
    python3 - "$out" <<'PY'
import os, struct, sys
out = sys.argv[1]
def num(*values):
    return b"".join(struct.pack("<d", float(v)) for v in values)
def text(s):
    b = s.encode()
    return num(len(b)) + b
def set_layout(ubo_name_id):
    # marker, descriptors, uniform buffers, sampler textures; one range of one uniform block;
    # its block record; the binding index.
    body = num(0xFFFFFFFF, 1, 1, 0)
    body += num(1) + num(0, 3, 0, 1) + num(1) + num(ubo_name_id, 0, 1)
    body += num(1) + num(ubo_name_id, 0, 0) + text("Block%d" % ubo_name_id)
    body += num(1) + text("v") + num(16, 1) + num(1)
    body += num(1) + num(ubo_name_id, 0)
    return body
def set_table(rate, ubo_name_id):
    # one set: its rate, layout, and one gfx binding
    return num(1, rate) + set_layout(ubo_name_id) + num(1) + num(0, 1, 1, 3)
def header(vertices, stages, phases):
    return num(vertices, 0, stages, phases)
def tables(names):
    body = num(len(names)) + b"".join(text(n) for n in names)
    body += num(len(names)) + b"".join(text(n) + num(i) for i, n in enumerate(names))
    return body + num(0) + num(0) + num(0)
single = header(1, 1, 0) + num(0, 0xFFFFFFFF) + text("forward") + num(0) + num(0) + num(0)
single += tables([])
full = header(2, 1, 1)
full += num(0, 0xFFFFFFFF) + text("default") + num(0) + set_table(3, 0) + num(1, 7, 9)
full += num(1, 0) + text("default") + num(0) + set_table(2, 1)
full += text("label") + num(1) + set_table(1, 2) + num(1) + text("prog") + num(0)
full += tables(["PassBlock", "PhaseBlock", "ProgramBlock"])
# A chain of stages, each under the one before, some names holding "/" (about 100 KB): the
# shape whose paths once grew with the square of the depth.
depth = 2000
chain = header(depth, depth, 0) + num(0, 0xFFFFFFFF) + text("root") + num(0, 0, 0)
for i in range(1, depth):
    chain += num(0, i - 1) + text("s/%d" % (i % 7) if i % 5 == 0 else "s") + num(0, 0, 0)
chain += tables([])
for name, data in (("single", single), ("full", full), ("cut", full[: len(full) // 2]),
                   ("chain", chain)):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
PY
    ;;
mesh)
    # One small mesh of each packing, written as the header the target reads.
    python3 - "$out" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def mesh(flags, blob, index_offset, index_count):
    header = bytes([flags, 1, 1])
    # One bundle: 3 vertices of 12 bytes at 0, a_position RGB32F (format 32, name 0).
    header += struct.pack("<HHBB", 0, 3, 12, 1) + bytes([32, 0])
    # One primitive drawing bundle 0 with 16-bit indices.
    header += bytes([1, 0, 1]) + struct.pack("<HHHB", index_offset, index_count * 2, index_count, 2)
    header += bytes([35, 0, 4])  # mapBuffer: RGBA8, offset 0, stride 4
    return header + blob
vertices = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
indices = struct.pack("<3H", 0, 1, 2)
plain = vertices + indices
open(out + "/plain", "wb").write(mesh(0, plain, 36, 3))
open(out + "/compressed", "wb").write(mesh(1, zlib.compress(plain), 36, 3))
open(out + "/no-views", "wb").write(bytes([4, 0, 0, 0, 0, 0]) + plain)
PY
    ;;
plist_json)
    # Property lists of our own: every element kind, nesting, entities and text that would break
    # out of a JSON string or number if copied as it is.
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>a</key><integer>1</integer><key>b</key><array><string>x</string><true/><false/><real>-1.5e3</real></array><key>d</key><dict><key>e</key><data>AA==</data></dict></dict></plist>' \
        > "$out/document"
    printf '<plist><array><string>q\"u\\o&amp;&lt;\ttab\nline</string><integer>1,"x":2</integer><key>k"</key></array></plist>' \
        > "$out/escapes"
    printf '<plist><dict><key>unclosed</key><string>x' > "$out/truncated" ;;
bindings)
    # JSON for the generated record and list converters: a full record, lists of each kind, and
    # odd shapes (wrong kinds, deep nesting, array-likes with huge lengths).
    python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
record = {"id": 7, "mask": -1, "small": 300, "flag": "yes", "scale": 0.5, "weight": 1e300,
          "title": "t", "numbers": [1, 2.9, -3], "words": ["a", 5, None], "bytes": [0, 255, 256],
          "position": {"x": 1, "y": 2, "z": 3}, "inner": {"count": 2, "name": "n"},
          "inners": [{"count": 1}, {"name": True}, 3]}
seeds = {
    "record": record,
    "records": [record, {}, None, [1]],
    "lists": {"a": [1, 2, 3], "b": ["x", "y"], "c": [True, 0, {}], "d": [{"x": 1}, 2]},
    "deep": {"inner": {"count": {"count": [[[]]]}}, "inners": [[{"name": []}]]},
    "odd": {"numbers": {"length": 4294967295}, "words": "abc", "bytes": {"0": 1, "length": 2}},
    # The graphics records that copy the same values: a shader, a binding mapping, draws and a
    # texture, then the same keys with the wrong kinds.
    "gfx": {"name": "s", "hash": -1, "stages": [{"stage": 1, "source": "v"}, 5],
            "attributes": [{"name": "a", "format": 32, "isNormalized": 2}],
            "blocks": [{"name": "b", "members": [{"name": "m", "type": 16}, None, []]}],
            "images": [{"memoryAccess": 2147483648}], "setIndices": [0, -1, 1e10],
            "maxBlockCounts": {"length": 3}, "drawInfos": [{"vertexCount": 3}, "x"],
            "width": 64, "externalRes": 4096, "samples": -1},
    "gfx_odd": {"stages": {"0": {}}, "blocks": [{"members": 7}], "drawInfos": 3,
                "externalRes": "x", "setIndices": "abc", "buffers": [[{}]]},
    # A pipeline state, a render pass, a descriptor-set layout and dynamic states, then the
    # same keys with the wrong kinds.
    "gfx_pipeline": {"primitive": 7, "rasterizerState": {"cullMode": 0, "lineWidth": 2.5},
                     "depthStencilState": {"depthTest": 0, "stencilReadMaskFront": -1},
                     "blendState": {"isA2C": 1, "blendColor": {"x": 1},
                                    "targets": [{"blend": 1}, {}, {"blendColorMask": 15}]},
                     "inputState": {"attributes": [{"name": "a", "format": 32}]},
                     "colorAttachments": [{"format": 35}, {"sampleCount": 4}],
                     "depthStencilAttachment": {"format": 55},
                     "subpasses": [{"colors": [0, 1], "depthStencil": 2}],
                     "dependencies": [{"srcSubpass": 1, "prevAccesses": 2147483648}],
                     "bindings": [{"binding": 0, "count": 1, "immutableSamplers": [None]}],
                     "viewport": {"width": 100}, "scissor": {"x": 1, "y": 2, "width": 3,
                                                             "height": 4},
                     "stencilStatesFront": {"writeMask": -1}, "lineWidth": 2},
    "gfx_pipeline_odd": {"blendState": {"targets": {"length": 4294967295}},
                         "rasterizerState": 5, "colorAttachments": [1, "x"],
                         "depthStencilAttachment": 5, "subpasses": [{"colors": {}}],
                         "bindings": [{"immutableSamplers": 3}, None], "scissor": 5,
                         "viewport": [], "stencilStatesBack": "x"},
    # The render graph's pass lists and light binding: resolve, copy, upload and move pairs,
    # then the same keys with the wrong kinds.
    "render_passes": [{"source": "a", "target": "b", "resolveFlags": 1, "mode": 2, "mode1": 4,
                       "mipLevels": 3, "numSlices": -1, "sourceFirstSlice": 2,
                       "targetPlaneSlice": 1},
                      {"source": [1, 2, 3], "target": "u", "level": 2, "culledByLight": 1},
                      5, None, {}],
    "render_passes_odd": {"source": {"length": 4294967295}, "target": 5, "mode": "x",
                          "light": 3, "probe": {}, "level": -1, "length": 2},
}
for name, value in seeds.items():
    with open("%s/%s" % (out, name), "w") as f:
        json.dump(value, f)
PY
    ;;
asset_bindings)
    # JSON for the texture and cube converters: a sound texture with its images, lying sizes
    # (levels past the bytes, a short upload, huge sides), cube levels and an atlas whose faces
    # name images by number, and the wrong kinds everywhere.
    python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
seeds = {
    "sound": {"images": [{"width": 1, "height": 1}, {"width": 2, "height": 2}],
              "order": [0, 1], "width": 4, "height": 4, "levels": 3, "bytes": 64,
              "mipmaps": [{"front": 0, "back": 1, "left": 2, "right": 3, "top": 0, "bottom": 1}]},
    "lies": {"images": [{"width": 4000, "height": 4000, "levels": [1, 4294967295, 7]},
                        {"width": 8, "height": 8, "levels": [65536, 65536]}, {"format": 1026},
                        {"format": -1, "levels": "x"}],
             "order": [0], "width": 1023, "height": 1, "levels": 11, "bytes": 15, "level": 3,
             "layer": 9, "data": {"length": 64}, "mode": 2,
             "atlas": {"front": 0, "back": 1, "left": 2, "right": 3, "top": 3, "bottom": 0},
             "layout": [{"left": 4000, "top": 4000, "width": 64, "height": 64, "level": 9},
                        {"width": 4294967295}, 5]},
    "kinds": {"info": 5, "order": "abc", "mipmaps": [5, None, {"front": "x"}, []],
              "atlas": [], "layout": {"length": 3}, "images": [None, 7, [], {}]},
    "one_level": {"images": [{"levels": [4, 1]}], "order": [0],
                  "mipmaps": [{"front": 0, "back": 0, "left": 0, "right": 0, "top": 0,
                               "bottom": 0}]},
}
for name, value in seeds.items():
    with open("%s/%s" % (out, name), "w") as f:
        json.dump(value, f)
PY
    ;;
shader_bindings)
    # A names line, then GLSL of our own: a block, a sampler, a buffer, an existing qualifier with
    # an attachment index, an unknown name, and statements left without an end.
    printf 'Globals mainTexture Lights\n#version 450\nlayout(std140) uniform Globals { vec4 a; };\nlayout(set = 1) uniform sampler2D mainTexture;\nlayout(std430) buffer Lights { vec4 l[]; };\nlayout(input_attachment_index = 0, binding = 3) uniform subpassInput gbuffer;\nuniform Unknown { float u; };\n' \
        > "$out/declarations"
    printf 'Globals\n  uniform Globals { vec4 a\n layout(std140 uniform\tGlobals ;' > "$out/unfinished" ;;
shader_translation)
    # The first byte picks the stage (0 vertex, 1 fragment, 2 compute). Programs like the
    # engine's own (the clear pass, a cluster-style compute pass), then texts that once crashed or
    # exhausted memory, made small here: macro doubling, direct and through "##", and flat
    # chains deeper than the tree bound (the 100,000-term ones are made by the tests).
    python3 - "$out" <<'PY'
import os, sys
out = sys.argv[1]
def seed(name, stage, text):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([stage]) + text.encode())
seed("clear_vertex", 0, "layout(location = 0) in vec2 a_position;\nvoid main() {\n"
     "  gl_Position = vec4(a_position, 1.0, 1.0);\n}\n")
seed("clear_fragment", 1, "layout(set = 0, binding = 0) uniform Clear { vec4 u_color; };\n"
     "layout(location = 0) out vec4 o_color0;\nlayout(location = 1) out vec4 o_color1;\n"
     "void main() {\n  o_color0 = u_color;\n  o_color1 = u_color;\n}\n")
seed("compute", 2, "#define GROUP 16\n#if GROUP > 8 && defined(KS_USE_METAL)\n"
     "layout(local_size_x = GROUP, local_size_y = 1, local_size_z = 1) in;\n#endif\n"
     "layout(set = 0, binding = 0, std430) buffer Lights { vec4 lights[]; };\n"
     "#ifdef GL_KHR_vulkan_glsl\nshared uint count;\n#endif\n"
     "void main() {\n  uint i = gl_GlobalInvocationID.x;\n"
     "  if (i < uint(lights.length())) lights[i].xyz = lights[i].zyx * 2.0;\n}\n")
twice = "#define TWICE(x) x x\n#define D0(x) TWICE(x)\n"
for i in range(1, 31):
    twice += "#define D%d(x) D%d(TWICE(x))\n" % (i, i - 1)
seed("indirect_doubling", 1, twice + "layout(location = 0) out vec4 o;\nvoid main() { o = vec4(D30(1.0)); }\n")
paste = "#define CAT(a, b) a##b\n#define P0(x) x\n"
for i in range(1, 31):
    paste += "#define P%d(x) P%d(CAT(x, x) x)\n" % (i, i - 1)
seed("paste_doubling", 1, paste + "layout(location = 0) out vec4 o;\nvoid main() { float y = 1.0; o = vec4(P30(y)); }\n")
head = "layout(location = 0) out vec4 o;\nvoid main() { vec4 v = vec4(1.0); float a = 1.0; "
seed("swizzle_chain", 1, head + "o = v" + ".xyzw" * 9000 + "; }\n")
seed("comma_chain", 1, head + "o = vec4((a" + ",a" * 9000 + ")); }\n")
PY
    ;;
light_probe)
    # Baked probes of our own: a cube with its centre and its cells as the engine would write
    # them, then cells naming probes that are not there, and lists of the wrong kinds.
    python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
cube = [{"position": {"x": x, "y": y, "z": z}, "coefficients": [{"x": 1, "y": 1, "z": 1}] * 9}
        for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)]
cube.append({"position": {"x": 0, "y": 0, "z": 0}})
cells = [{"vertex0": 0, "vertex1": 1, "vertex2": 2, "vertex3": 8, "neighbours": [1, -1, -1, -1]},
         {"vertex0": 1, "vertex1": 2, "vertex2": 3, "vertex3": -1, "neighbours": [0, 0, 0, 0]}]
seeds = {
    "cube": {"probes": cube, "tetrahedrons": cells, "position": {"x": 0.1, "y": 0.2, "z": 0.3}},
    "bad_cells": {"probes": cube[:3], "index": 1, "tetrahedrons": [
        {"vertex0": 40, "vertex1": -7, "vertex2": 2, "vertex3": 2147483647},
        {"vertex3": -2, "neighbours": [5, 1e12, -1]}, {"matrix": 3, "sphere": []}]},
    "odd": {"probes": {"length": 4294967295}, "tetrahedrons": "abc", "index": -1,
            "position": 5},
}
for name, value in seeds.items():
    with open("%s/%s" % (out, name), "w") as f:
        json.dump(value, f)
PY
    ;;
gfx_bindings)
    # JSON for the graphics copies and updates: a sound upload and read-back of a 4 by 4 RGBA8
    # texture, typed arrays at offsets, holders (one destroyed), regions past their bytes and past
    # the texture, a view of another format, offsets beyond their data, updates longer than the
    # buffer, and the wrong kinds everywhere.
    python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
whole = {"texExtent": {"width": 4, "height": 4, "depth": 1}}
seeds = {
    "sound": {"texture": {"width": 4, "height": 4}, "regions": [whole],
              "buffers": [{"kind": "u8", "total": 64}], "readBack": [{"kind": "ab", "total": 64}],
              "images": [{"kind": "holder", "total": 64}], "buffer": {"size": 64},
              "update": {"kind": "f32", "total": 16}, "offsets": {"kind": "u32", "total": 12},
              "offsetCount": 3, "offsetData": {"kind": "u32", "total": 12}},
    "offsets": {"texture": {"width": 8, "height": 8, "layers": 2},
                "regions": [{"buffOffset": 60, "buffStride": 9, "buffTexHeight": 3,
                             "texOffset": {"x": 6, "y": -2}, "texExtent": {"width": 4, "height": 3},
                             "texSubres": {"mipLevel": 1, "baseArrayLayer": 1, "layerCount": 2}}],
                "buffers": [{"kind": "u16", "total": 256, "offset": 62, "length": 20},
                            {"kind": "dead", "total": 256}],
                "readBack": [{"kind": "dv", "total": 128}, {"kind": "u32", "offset": 4}],
                "images": [{"kind": "dead"}, {"kind": "f64", "total": 40, "offset": 8}],
                "buffer": {"size": 32, "view": {"offset": 8, "range": 40}},
                "update": {"kind": "u8", "total": 48, "offset": 8}, "updateSize": 40,
                "offsets": [1, 2, 3], "offsetCount": 4, "offsetData": {"kind": "u32", "total": 15}},
    "view": {"texture": {"width": 16, "height": 16, "levels": 5, "layers": 3, "format": 35,
                         "view": {"format": 1, "baseLevel": 2, "levels": 3, "baseLayer": 2}},
             "regions": [{"texExtent": {"width": 16, "height": 16, "depth": 2},
                          "texSubres": {"mipLevel": 7, "layerCount": 1}}],
             "buffers": [{"total": 1024}], "readBack": [{"total": 256}], "plainRecords": True},
    "wide": {"texture": {"width": 256, "height": 2, "format": 60},
             "regions": [{"buffOffset": 4294967295, "texExtent": {"width": 4294967295,
                                                                  "height": 4294967295}},
                         {"buffStride": 4294967295, "texExtent": {"width": 2, "height": 2}},
                         {"texSubres": {"layerCount": 4294967295}}],
             "buffers": [{"total": 65535}], "update": {"total": 65535}, "updateSize": 4294967295,
             "offsetCount": 1073741825, "offsetData": {"total": 4}},
    "kinds": {"texture": 5, "regions": {"length": 3}, "buffers": [None, 7, "x", [], {}],
              "readBack": "abc", "images": [[1, 2]], "target": "buffer", "updated": "set",
              "bound": "number", "offsets": {"length": 2}, "update": [1, 2, 3], "set": -1},
    "numbers": {"target": "number", "updated": "number", "bound": "null",
                "buffers": 4096, "regions": [5, None], "offsetData": 4096},
}
for name, value in seeds.items():
    with open("%s/%s" % (out, name), "w") as f:
        json.dump(value, f)
PY
    ;;
effect_bindings)
    # Effect descriptions of our own: a sound one as an effect file gives it, lists that resize
    # kept elements, views kept across the setters that replace their storage, and the wrong
    # kinds everywhere (records, maps, lists and macro values).
    python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
shader = {"name": "p", "hash": 7, "glsl4": {"vert": "void main() {}", "frag": "void main() {}"},
          "builtins": {"globals": {"blocks": [{"name": "CCGlobal", "defines": []}]},
                       "statistics": {"CC_EFFECT_USED_VERTEX_UNIFORM_VECTORS": 37}},
          "defines": [{"name": "USE_TINT", "type": "boolean", "editor": {"tooltip": "t"}},
                      {"name": "LAYERS", "type": "number", "range": [1, 4]}],
          "blocks": [{"binding": 0, "name": "A", "stageFlags": 16,
                      "members": [{"name": "tint", "type": 16, "count": 1}]}],
          "samplerTextures": [{"binding": 1, "name": "mainTexture", "type": 28, "count": 1}],
          "descriptors": [{"rate": 0, "blocks": [{"name": "A"}]}]}
technique = {"name": "opaque", "passes": [
    {"program": "p", "phase": "forward", "priority": 128, "defines": {"USE_TINT": True},
     "rasterizerState": {"cullMode": 2}, "blendState": {"blendColor": {"x": 1},
                                                        "targets": [{"blend": True}]},
     "properties": {"tint": {"type": 16, "value": [1, 1, 1, 1], "handleInfo": ["t", 0, 16],
                             "editor": {"type": "color"}}},
     "stateOverrides": {"priority": 1}}]}
seeds = {
    "sound": {"shaders": [shader], "techniques": [technique],
              "combinations": [{"USE_TINT": [True, False], "LAYERS": [1, 2]}], "version": "glsl4"},
    "resize": {"shaders": [shader, {"blocks": []}, {}], "techniques": [technique, {}],
               "rasterizerState": None, "blendState": {"targets": [{}, {}, {}]},
               "properties": {"a": {}}, "pass": {"pass": "x", "priority": 2}},
    "kinds": {"shaders": {"0": shader}, "techniques": [5, None, "t", [technique]],
              "combinations": [{"M": {}}, {"N": [None]}, 3, {"O": []}],
              "rasterizerState": 7, "blendState": {"targets": {}}, "properties": [1],
              "stateOverrides": True, "pass": 1, "targets": "x", "version": True},
    "deep": {"techniques": [{"passes": [{"stateOverrides": {"blendState": {"targets": [
        {"blendColorMask": 4294967295}]}}, "embeddedMacros": {"A": [], "B": {}},
        "defines": {"C": 1.5, "D": None}}]}],
             "shaders": [{"descriptors": [{"blocks": [{"members": [{"name": True}, 5]}],
                                           "subpassInputs": [{}], "images": "x"}],
                          "attributes": [{"name": True, "stream": 2}],
                          "defines": [{"range": {"length": 4294967295}, "defaultVal": {},
                                       "options": 5}]}]},
}
for name, value in seeds.items():
    with open("%s/%s" % (out, name), "w") as f:
        json.dump(value, f)
PY
    ;;
material_bindings)
    # Material descriptions of our own: a sound record with per-pass defines and states and
    # property maps of every value kind, then the wrong kinds everywhere and lists with holes.
    python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
seeds = {
    "sound": {"effectName": "builtin-unlit", "technique": 0,
              "defines": [{"USE_COLOR": True}, {"USE_TEXTURE": 1, "NAME": "x"}],
              "states": [{"priority": 3, "primitive": 4,
                          "rasterizerState": {"cullMode": 0},
                          "blendState": {"targets": [{"blend": True}]}}],
              "props": [{"a": 1.5, "b": 2, "c": {"x": 1, "y": 2, "z": 3, "w": 4},
                         "d": {"_val": 4278190335}, "e": [1, 2, 3],
                         "f": {"m00": 1, "m08": 0, "m15": 1}}],
              "macros": [{"A": 1}], "passStates": [{"priority": 1}],
              "name": "a", "list": [1, {"x": 1, "y": 2, "z": 3, "w": 4}, None], "value": {"r": 1},
              "pass": 0, "info": {"technique": 1, "defines": {"A": True}}},
    "kinds": {"effectName": True, "technique": "x", "defines": 5, "states": [5, None, []],
              "props": [5, None, {"a": "text", "b": True, "c": [None, "x", {}]}], "macros": 3,
              "passStates": {"priority": 1}, "list": {"length": 4294967295}, "value": 7,
              "pass": -1, "info": [1, 2]},
    "deep": {"props": [{"a": [[1, 2], [3]]}] * 3, "defines": [[{"A": [1]}]],
             "states": {"blendState": {"targets": {"length": 3}}}, "pass": 4294967295},
}
for name, value in seeds.items():
    with open("%s/%s" % (out, name), "w") as f:
        json.dump(value, f)
PY
    ;;
mesh_bindings)
    # Layouts of our own as JSON after their length (u16), then the blob: a sound indexed
    # triangle, views past the blob, and the wrong kinds everywhere.
    python3 - "$out" <<'PY'
import json, struct, sys
out = sys.argv[1]
triangle = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0) + struct.pack("<3H", 0, 1, 2)
sound = {"vertexBundles": [{"view": {"offset": 0, "length": 36, "count": 3, "stride": 12},
                            "attributes": [{"name": "a_position", "format": 32}]}],
         "primitives": [{"vertexBundelIndices": [0],
                         "indexView": {"offset": 36, "length": 6, "count": 3, "stride": 2}}],
         "minPosition": {"x": 0, "y": 0, "z": 0}, "maxPosition": {"x": 1, "y": 1, "z": 0}}
past = {"vertexBundles": [{"view": {"offset": 30, "length": 36, "count": 9, "stride": 4},
                           "attributes": [{"name": "a_normal", "format": 11}]}],
        "primitives": [{"vertexBundelIndices": [0, 5],
                        "indexView": {"offset": 40, "length": 400, "count": 100, "stride": 4}},
                       {"vertexBundelIndices": [], "jointMapIndex": 3}],
        "jointMaps": [[1, 2]], "morph": {"subMeshMorphs": [{}, None]}}
kinds = {"vertexBundles": {"length": 3}, "primitives": [5, None, "x"], "minPosition": "x",
         "jointMaps": [{}, [1]], "dynamic": {"info": 4, "bounds": [None, 7]}, "encoded": "yes"}
for name, value in {"sound": sound, "past": past, "kinds": kinds}.items():
    text = json.dumps(value).encode()
    with open("%s/%s" % (out, name), "wb") as f:
        f.write(struct.pack("<H", len(text)) + text + triangle)
PY
    ;;
scene_model_bindings)
    # Scene values of our own: a sound camera, octree and models in view, then the wrong kinds
    # everywhere, huge and negative numbers, and macro-patch results of every kind.
    python3 - "$out" <<'PY'
import json, sys
out = sys.argv[1]
box = {"min": {"x": -1, "y": -1, "z": -11}, "max": {"x": 1, "y": 1, "z": -9}}
seeds = {
    "sound": {"min": {"x": -1024, "y": -1024, "z": -1024}, "max": {"x": 1024, "y": 1024, "z": 1024},
              "point": {"x": 0, "y": 0, "z": 0}, "box": box, "aabb": {"center": {"x": 1},
              "halfExtents": {"x": 1, "y": 1, "z": 1}}, "name": "USE_A", "value": 1,
              "patch": {"name": "B"}, "enabled": True, "depth": 8,
              "camera": {"name": "c", "projection": 1, "usage": 100}, "rect": {"width": 1},
              "color": {"x": 1, "y": 0.5, "z": 0, "w": 1, "r": 255, "g": 128, "b": 0, "a": 255},
              "stencil": 3.9, "index": 2, "models": [box, dict(box, gone=True), {"type": 3}],
              "shadow": False, "patches": [{"name": "A", "value": True}],
              "values": [1, 2, 3, 4], "bytes": [1, 2, 3], "views": [], "attributes": [],
              "info": [2, 0.5, 0, 0], "frames": [None, {"center": {"x": 1},
              "halfExtents": {"x": 2, "y": 2, "z": 2}}]},
    "kinds": {"min": 5, "max": "x", "point": [1], "box": True, "aabb": None, "name": True,
              "value": None, "patch": 7, "enabled": "yes", "depth": -1, "camera": [],
              "rect": 3, "color": "red", "stencil": -1, "index": 99, "frustum": 5,
              "models": [None, 5, {"min": "a"}], "out": 5, "patches": 10,
              "values": {"length": 4294967295}, "views": [5, None, {}], "attributes": [5],
              "info": {"length": 4}, "frames": [5, "x", [], None], "buffer": 3, "texture": {},
              "skeleton": 1, "node": "n", "mesh": [], "morph": True},
    "huge": {"min": {"x": -1e38, "y": -1e38, "z": -1e38}, "max": {"x": 1e38, "y": 1e38, "z": 1e38},
             "depth": 4294967295, "index": -2147483648, "stencil": 1e30,
             "models": [{"min": {"x": 1e38}, "max": {"x": -1e38}, "flags": -1}] * 8,
             "patches": [5, True, "x", {"name": 3, "value": {}}], "name": 12,
             "info": [1e38, -1e38, 4294967295, -1] * 16, "frames": [{"center": {"x": 1e38}}] * 64},
}
for name, value in seeds.items():
    with open("%s/%s" % (out, name), "w") as f:
        json.dump(value, f)
PY
    ;;
font)
    # The heads of the font containers with tables that point past the end, and no font at all.
    printf '\x00\x01\x00\x00\x00\x02\x00\x20\x00\x01\x00\x00head\x00\x00\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x36' \
        > "$out/truetype"
    printf 'OTTO\x00\x01\x00\x10\x00\x00\x00\x00CFF \x00\x00\x00\x00\xff\xff\xff\xf0\x00\x00\x01\x00' > "$out/opentype"
    printf 'ttcf\x00\x01\x00\x00\x00\x00\x00\x02\x00\x00\x00\x14\x7f\xff\xff\xff' > "$out/collection"
    printf 'not a font at all' > "$out/text" ;;
*) echo "unknown target: $target" >&2; exit 2 ;;
esac
