// numpy definition of the 22 band sums of the suppressor, shared by its spectrum and feature tests:
// triangular weights over the first 400 bins, the edge bands counted twice.
#pragma once

namespace vc::test {

inline const char* const numpyBands =
    "edges = 4 * np.array([0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 34, 40, 48,"
    " 60, 78, 100])\n"
    "k = np.arange(400)\n"
    "W = np.array([np.interp(k, edges, np.eye(22)[i]) for i in range(22)])\n"
    "def bands(a, b):\n"
    "    v = W @ (a[:400] * np.conj(b[:400])).real\n"
    "    v[0] *= 2; v[-1] *= 2\n"
    "    return v\n";

}  // namespace vc::test
