// Floating-point support of the firmware C library. Every object that uses floating point refers
// to _fltused; defining it is how a Windows-target C library says it supports floating point.
extern "C" {

int _fltused = 0;

// The square root the compiler calls when it cannot use sqrtsd inline (it keeps errno semantics).
double sqrt(double value) {
  double result;
  __asm__("sqrtsd %1, %0" : "=x"(result) : "x"(value));
  return result;
}

}  // extern "C"
