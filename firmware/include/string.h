/* Memory and string routines of the firmware C library: the subset the driver may call. */
#ifndef FWSETUP_FIRMWARE_STRING_H
#define FWSETUP_FIRMWARE_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Must keep copying upwards from the first byte: memmove hands it overlapping blocks whose
   destination lies below the source. */
void* memcpy(void* destination, const void* source, size_t size);
void* memmove(void* destination, const void* source, size_t size);
void* memset(void* destination, int value, size_t size);
/* Compares bytes as unsigned and returns exactly -1, 0 or 1, unlike strcmp and strncmp, which
   return the difference of the first unequal characters. */
int memcmp(const void* a, const void* b, size_t size);
void* memchr(const void* buffer, int value, size_t size);

size_t strlen(const char* text);
/* Reads at most limit characters, so the text needs no terminator within that range. */
size_t strnlen(const char* text, size_t limit);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t limit);
char* strcpy(char* destination, const char* source);
char* strncpy(char* destination, const char* source, size_t limit);
char* strcat(char* destination, const char* source);
char* strncat(char* destination, const char* source, size_t limit);
char* strchr(const char* text, int value);
char* strrchr(const char* text, int value);
char* strstr(const char* text, const char* part);

#ifdef __cplusplus
}
#endif

#endif
