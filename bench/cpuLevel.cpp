// Prints the library build a loader would pick on this processor; run once at configure time.
#include <cstdio>

int main() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2"))
    std::puts("vestacore_avx2");
  else if (__builtin_cpu_supports("avx"))
    std::puts("vestacore_avx");
  else
    std::puts("vestacore");
}
