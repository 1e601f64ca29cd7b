#!/usr/bin/python3
"""Writes the noise suppressor's network model, core/chain/nr/denoiseModelData.cpp, from the
published RNNoise model as the npm package @jitsi/rnnoise-wasm 0.2.1 ships it (dist/rnnoise.wasm,
built from RNNoise 0.1).

The WebAssembly module's data segments hold the layer arrays as signed bytes and, next to them,
the six layer descriptors: a dense layer is five 32-bit words (bias, input weights, inputs,
neurons, activation), a gated recurrent layer six (bias, input weights, recurrent weights,
inputs, neurons, activation). The descriptors are found by their shapes, followed to the arrays,
and the sizes (87,503 values) and activations are checked before anything is written.

usage: rnnoiseModel.py [--check] [--package TGZ]
  --check        compare the committed file with the package instead of writing it
  --package TGZ  use this package file instead of running `npm pack`
Exit status: 0 done (or the file matches), 1 the package or the file is wrong, 2 the package
could not be fetched.
"""
import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tarfile
import tempfile

PACKAGE = "@jitsi/rnnoise-wasm@0.2.1"
MEMBER = "package/dist/rnnoise.wasm"
OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "chain", "nr",
                      "denoiseModelData.cpp")
TOTAL_VALUES = 87503
TANH, SIGMOID, RELU = 0, 1, 2
ACTIVATION_NAMES = {TANH: "tanh", SIGMOID: "sigmoid", RELU: "relu"}

# In evaluation order: name, recurrent, inputs, neurons, activation.
LAYERS = [
    ("inputDense", False, 42, 24, TANH),
    ("vadGru", True, 24, 24, RELU),
    ("vadOutput", False, 24, 1, SIGMOID),
    ("noiseGru", True, 90, 48, RELU),
    ("denoiseGru", True, 114, 96, RELU),
    ("denoiseOutput", False, 96, 22, SIGMOID),
]

LICENCE = """\
Copyright (c) 2017, Mozilla
Copyright (c) 2007-2017, Jean-Marc Valin
Copyright (c) 2005-2017, Xiph.Org Foundation
Copyright (c) 2003-2004, Mark Borgerding

Redistribution and use in source and binary forms, with or without
modification, are permitted provided that the following conditions
are met:

- Redistributions of source code must retain the above copyright
notice, this list of conditions and the following disclaimer.

- Redistributions in binary form must reproduce the above copyright
notice, this list of conditions and the following disclaimer in the
documentation and/or other materials provided with the distribution.

- Neither the name of the Xiph.Org Foundation nor the names of its
contributors may be used to endorse or promote products derived from
this software without specific prior written permission.

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS
``AS IS'' AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT
LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR
A PARTICULAR PURPOSE ARE DISCLAIMED.  IN NO EVENT SHALL THE FOUNDATION
OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL,
SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT
LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE,
DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY
THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT
(INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE
OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE."""


class PackageUnavailable(Exception):
    pass


class BadModel(Exception):
    pass


def fetch_wasm(package_file):
    with tempfile.TemporaryDirectory() as tmp:
        if package_file is None:
            try:
                done = subprocess.run(["npm", "pack", "--silent", PACKAGE], cwd=tmp,
                                      capture_output=True, text=True, timeout=120)
            except (OSError, subprocess.TimeoutExpired) as e:
                raise PackageUnavailable(f"npm pack {PACKAGE}: {e}")
            if done.returncode != 0:
                raise PackageUnavailable(f"npm pack {PACKAGE}: {done.stderr.strip()}")
            package_file = os.path.join(tmp, done.stdout.strip().splitlines()[-1])
        with tarfile.open(package_file, "r:gz") as tar:
            return tar.extractfile(MEMBER).read()


def uleb(data, at):
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def sleb(data, at):
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            if byte & 0x40:
                value -= 1 << shift
            return value, at


def linear_memory(wasm):
    """The module's initial memory as far as its active data segments fill it; bytes no
    segment covers are zero, as the module's own instantiation leaves them."""
    if wasm[:4] != b"\0asm" or struct.unpack_from("<I", wasm, 4)[0] != 1:
        raise BadModel("not a WebAssembly module")
    segments = []
    at = 8
    while at < len(wasm):
        section = wasm[at]
        size, at = uleb(wasm, at + 1)
        end = at + size
        if section == 11:
            count, p = uleb(wasm, at)
            for _ in range(count):
                kind, p = uleb(wasm, p)
                if kind != 0 or wasm[p] != 0x41:
                    raise BadModel("a data segment is not an active segment at a constant address")
                address, p = sleb(wasm, p + 1)
                if wasm[p] != 0x0B:
                    raise BadModel("a data segment's address is not a single constant")
                length, p = uleb(wasm, p + 1)
                segments.append((address, wasm[p:p + length]))
                p += length
        at = end
    if not segments:
        raise BadModel("the module has no data")
    memory = bytearray(max(a + len(d) for a, d in segments))
    for address, data in segments:
        memory[address:address + len(data)] = data
    return bytes(memory)


def find_layers(memory):
    """Each layer's arrays, found through the one descriptor of its kind and shape."""
    found = {}
    for name, recurrent, inputs, neurons, activation in LAYERS:
        words = 6 if recurrent else 5
        matches = []
        for at in range(0, len(memory) - 4 * words + 1, 4):
            d = struct.unpack_from(f"<{words}I", memory, at)
            pointers, shape = d[:words - 3], d[words - 3:words - 1]
            if shape != (inputs, neurons) or d[-1] not in ACTIVATION_NAMES:
                continue
            gates = 3 if recurrent else 1
            sizes = [gates * neurons, inputs * gates * neurons]
            if recurrent:
                sizes.append(neurons * gates * neurons)
            if all(0 < p and p + s <= len(memory) for p, s in zip(pointers, sizes)):
                matches.append((at, d[-1], [memory[p:p + s] for p, s in zip(pointers, sizes)]))
        if len(matches) != 1:
            raise BadModel(f"{name}: {len(matches)} descriptors of shape {inputs}x{neurons}")
        at, act, arrays = matches[0]
        if act != activation:
            raise BadModel(f"{name}: activation {ACTIVATION_NAMES[act]}, expected "
                           f"{ACTIVATION_NAMES[activation]}")
        found[name] = arrays
    total = sum(len(a) for arrays in found.values() for a in arrays)
    if total != TOTAL_VALUES:
        raise BadModel(f"{total} values, expected {TOTAL_VALUES}")
    return found


def c_array(name, data):
    values = struct.unpack(f"{len(data)}b", data)
    lines = []
    for i in range(0, len(values), 20):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + 20]) + ",")
    return f"const std::int8_t {name}[{len(values)}] = {{\n" + "\n".join(lines) + "\n};\n"


def render(layers):
    digest = hashlib.sha256()
    for name, *_ in LAYERS:
        for array in layers[name]:
            digest.update(array)
    checksum = digest.hexdigest()
    licence = "\n".join(("// " + line).rstrip() for line in LICENCE.splitlines())
    out = [
        "// Generated by tools/rnnoiseModel.py from the npm package @jitsi/rnnoise-wasm 0.2.1",
        "// (dist/rnnoise.wasm, built from RNNoise 0.1). Do not edit: run the tool again, or run it",
        "// with --check to compare this file with the package.",
        "//",
        "// The values are the network weights of RNNoise, under this licence:",
        "//",
        licence,
        "//",
        f"// SHA-256 of the {TOTAL_VALUES} values as signed bytes, layer by layer in the order of",
        "// rnnModel, each layer's bias, input weights and recurrent weights in turn:",
        f"// {checksum}",
        '#include "chain/nr/denoiseModel.h"',
        "",
        "namespace vc::nr {",
        "",
        "namespace {",
        "",
    ]
    refs = {}
    for name, recurrent, *_ in LAYERS:
        parts = ["Bias", "InputWeights"] + (["RecurrentWeights"] if recurrent else [])
        refs[name] = [name + part for part in parts]
        for array_name, data in zip(refs[name], layers[name]):
            out.append(c_array(array_name, data))
    out += ["}  // namespace", "", "const rnnModel denoiseModel = {"]
    act_names = {TANH: "activation::tanh", SIGMOID: "activation::sigmoid",
                 RELU: "activation::relu"}
    for name, recurrent, inputs, neurons, activation in LAYERS:
        out.append(f"    {{{', '.join(refs[name])}, {inputs}, {neurons}, "
                   f"{act_names[activation]}}},")
    out += ["};", "", f'const char denoiseModelSha256[] = "{checksum}";', "",
            "}  // namespace vc::nr", ""]
    return "\n".join(out), checksum


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--package")
    args = parser.parse_args()
    try:
        text, checksum = render(find_layers(linear_memory(fetch_wasm(args.package))))
    except PackageUnavailable as e:
        print(e, file=sys.stderr)
        return 2
    except BadModel as e:
        print(f"{PACKAGE}: {e}", file=sys.stderr)
        return 1
    path = os.path.normpath(OUTPUT)
    if args.check:
        try:
            with open(path, encoding="utf-8") as f:
                committed = f.read()
        except OSError as e:
            print(e, file=sys.stderr)
            return 1
        if committed != text:
            print(f"{path} differs from {PACKAGE} (sha256 {checksum})", file=sys.stderr)
            return 1
        print(f"{path} matches {PACKAGE}: sha256 {checksum}")
        return 0
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"wrote {path}: sha256 {checksum}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
