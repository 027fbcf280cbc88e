// The compiler's marker for code that uses floating point: the Microsoft x64 ABI references it
// from every object with a float operation, and the C library defines it, as that ABI's runtime does.
extern "C" {
int _fltused = 0;
}
