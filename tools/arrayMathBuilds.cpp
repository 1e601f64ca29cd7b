// Runs every array operation on fixed pseudo-random data and writes the raw result bytes to
// standard output. The test suite links it with the objects of each of the three library builds
// and compares the outputs, which must be identical to the last bit.
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "runtime/arrayMath.h"

using namespace vc;

template <class T>
void emit(const buff<T>& b) {
  if (b.count) std::fwrite(b.data, sizeof(T), b.count, stdout);
}
void emit(float v) { std::fwrite(&v, sizeof v, 1, stdout); }

int main() {
  constexpr std::size_t n = 4099;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-4.0f, 4.0f);
  cbuff a(n), b(n), acc(n);
  fbuff f(n), g(n);
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = {u(rng), u(rng)};
    b[i] = {u(rng), u(rng)};
    acc[i] = {u(rng), u(rng)};
    f[i] = std::fabs(u(rng)) * 1e-3f;
    g[i] = u(rng);
  }
  a[17] = {std::numeric_limits<float>::quiet_NaN(), 1.0f};
  a[40] = {1e-30f, 1e-30f};
  f[3] = 0.0f;
  for (std::size_t off : {0u, 1u, 3u})
    for (std::size_t len : {1u, 3u, 4u, 7u, 8u, 9u, 31u, 512u, 1024u, 4095u}) {
      cbuff sa = slice(a, off, len), sb = slice(b, off, len);
      fbuff sf = slice(f, off, len), sg = slice(g, off, len);
      emit(multiplyInto(sa, sb, cbuff(len)));
      cbuff m(len);
      sa.copy(m);
      emit(multiplyAccumulate(sb, sa, m));
      const complexFloat* left[] = {sa.data, sb.data, m.data};
      const complexFloat* right[] = {sb.data, m.data, sa.data};
      emit(sumOfProducts(left, right, 3, cbuff(len)));
      emit(multiply(sa, complexFloat(0.3f, -0.7f)));
      emit(multiplyInto(sa, 1.7f, cbuff(len)));
      emit(multiply(sa, sf));
      emit(multiply(sf, sg));
      emit(multiplyInto(sf, 3.1f, fbuff(len)));
      emit(add(sa, sb));
      emit(addInto(sf, sg, fbuff(len)));
      emit(limitMagnitude(sa, cbuff(len)));
      emit(limitMagnitudePeak(sa, cbuff(len)));
      fbuff mag(len);
      emit(magnitudeInto(sa, mag));
      emit(mag);
      emit(conjugate(sa));
      emit(reverse(sa));
      emit(rotate(sa, unsigned(len / 2)));
      emit(logPower(sa));
      emit(log10Into(sf, fbuff(len)));
      emit(powerInto(sa, 0.01f));
      emit(peakMagnitude(sa));
      emit(peakPower(sa));
    }
  return 0;
}
