// The square root of the driver's firmware C library: the compiler calls it where it cannot use
// sqrtsd inline (it keeps errno semantics for negative arguments, which the driver never passes).
extern "C" double sqrt(double value) {
  double result;
  __asm__("sqrtsd %1, %0" : "=x"(result) : "x"(value));
  return result;
}
