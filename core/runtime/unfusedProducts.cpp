#include "runtime/unfusedProducts.h"

namespace vc::unfused {

// noinline also under link-time optimisation: inlined, the pair would meet again at the caller.
[[gnu::noinline]] double differenceOfProducts(double a, double b, double c, double d) { return a * b - c * d; }
[[gnu::noinline]] double sumOfProducts(double a, double b, double c, double d) { return a * b + c * d; }

}  // namespace vc::unfused
