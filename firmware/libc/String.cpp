// The string routines of the firmware C library.
#include <cstring>

extern "C" {

size_t strlen(const char* text) {
  size_t length = 0;
  while (text[length] != 0) length++;
  return length;
}

size_t strnlen(const char* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != 0) length++;
  return length;
}

// FreeType compares module and table names with these.
int strcmp(const char* a, const char* b) {
  while (*a != 0 && *a == *b) a++, b++;
  // The casts order characters above 0x7F after ASCII: 0xE9 against 0x65 gives 233 - 101 = 132,
  // where signed characters would give a negative result.
  return int(static_cast<unsigned char>(*a)) - int(static_cast<unsigned char>(*b));
}

char* strstr(const char* text, const char* part) {
  size_t length = strlen(part);
  if (length == 0) return const_cast<char*>(text);
  for (; *text != 0; text++) {
    // Near the end of text, strncmp stops at the terminator: "c" against "cd" differs at the
    // second character, so nothing beyond it is read.
    if (strncmp(text, part, length) == 0) return const_cast<char*>(text);
  }
  return nullptr;
}

int strncmp(const char* a, const char* b, size_t limit) {
  for (; limit > 0; limit--, a++, b++) {
    // Equal terminators yield 0 here, ending the comparison before limit runs out.
    if (*a != *b || *a == 0) return int(static_cast<unsigned char>(*a)) - int(static_cast<unsigned char>(*b));
  }
  return 0;
}

}  // extern "C"
