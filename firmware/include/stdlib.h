/* Allocation and sorting routines of the firmware C library: the subset the driver may call. */
#ifndef FWSETUP_FIRMWARE_STDLIB_H
#define FWSETUP_FIRMWARE_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* malloc(size_t size);
void* calloc(size_t count, size_t size);
void* realloc(void* buffer, size_t size);
void free(void* buffer);

void qsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*));
void* bsearch(const void* key, const void* base, size_t count, size_t size, int (*compare)(const void*, const void*));

#ifdef __cplusplus
}
#endif

#endif
