#!/usr/bin/python3
"""Reference results for the array arithmetic tests, computed with numpy in float32 the way
each operation is defined (one rounding per single-precision operation).

usage: arrayMathOracle.py DIR
Reads DIR/a.bin, b.bin, acc.bin (complex64), f.bin, g.bin (float32) and scalars.bin (float32:
complex scalar re, im, real scalar, power scale); writes one DIR/<name>.bin per result.
"""
import sys

import numpy as np

np.seterr(all="ignore")
d = sys.argv[1]
c64 = lambda n: np.fromfile(f"{d}/{n}.bin", dtype=np.complex64)
f32 = lambda n: np.fromfile(f"{d}/{n}.bin", dtype=np.float32)
a, b, acc = c64("a"), c64("b"), c64("acc")
f, g = f32("f"), f32("g")
sre, sim, s, scale = (np.float32(v) for v in f32("scalars"))
ar, ai, br, bi = a.real, a.imag, b.real, b.imag


def out(name, v):
    np.ascontiguousarray(v).tofile(f"{d}/{name}.bin")


def cplx(re, im):
    r = np.empty(len(re), dtype=np.complex64)
    r.real, r.imag = re, im
    return r


def running_peak(p):
    # peak of every prefix, starting from 0; NaN never wins
    return np.fmax.accumulate(np.concatenate([[np.float32(0)], p]).astype(np.float32))[1:]


out("mul_cc", cplx(ar * br - ai * bi, ar * bi + ai * br))
out("mac", cplx(acc.real + (ar * br - ai * bi), acc.imag + (ar * bi + ai * br)))
out("mul_cs", cplx(ar * sre - ai * sim, ar * sim + ai * sre))
out("mul_cf", cplx(ar * s, ai * s))
out("mul_cv", cplx(ar * f, ai * f))
out("mul_ff", f * g)
out("mul_fs", s * f)
out("add_cc", cplx(ar + br, ai + bi))
out("add_ff", f + g)

p = ar * ar + ai * ai
with np.errstate(all="ignore"):
    root = np.sqrt(p)
    out("limit", cplx(np.where(p > 1, ar / root, ar), np.where(p > 1, ai / root, ai)))
out("magnitude", root)
out("peak_power", running_peak(p))
out("peak_power_from1", running_peak(p[1:]))
out("peak_magnitude", np.sqrt(running_peak(p)))
out("conjugate", cplx(ar, -ai))
out("log_power", np.log10(p.astype(np.float64) + 1e-38).astype(np.float32))
# float32 log10 in numpy takes a SIMD path of a few units in the last place on some processors;
# the reference is the correctly rounded value.
out("log10", np.log10(f.astype(np.float64)).astype(np.float32))
out("power", ((p * scale).astype(np.float64) + 1e-38).astype(np.float32))
