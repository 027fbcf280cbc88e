// Breaks the driver's rules on purpose: a call of a routine only a host's C library has (the
// process environment), declared by hand as code would that dodges the headers.
extern "C" char* getenv(const char* name);

const char* HomeFolder() { return getenv("HOME"); }
