// Breaks the driver's rules on purpose: host file I/O.
#include <cstdio>

int ReadFirstByte(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  int c = std::fgetc(f);
  std::fclose(f);
  return c;
}
