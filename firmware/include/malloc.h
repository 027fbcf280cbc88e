/* What the compiler's SSE headers include on a Windows target: their aligned allocation wrappers
 * are declared over these, which the firmware C library does not have (nothing calls them). */
#ifndef FWSETUP_FIRMWARE_MALLOC_H
#define FWSETUP_FIRMWARE_MALLOC_H

#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

void* _aligned_malloc(size_t size, size_t alignment);
void _aligned_free(void* block);

#ifdef __cplusplus
}
#endif

#endif
