/* FreeType's view of the C library in the firmware build: the driver's own C library (memory and
 * string routines, allocation, qsort, the MS x64 jumps), no files and no environment. */
#ifndef FWSETUP_FT_STDLIB_H
#define FWSETUP_FT_STDLIB_H

#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "firmware/runtime/Jump.h"

#define ft_ptrdiff_t ptrdiff_t

#define FT_CHAR_BIT CHAR_BIT
#define FT_USHORT_MAX USHRT_MAX
#define FT_INT_MAX INT_MAX
#define FT_INT_MIN INT_MIN
#define FT_UINT_MAX UINT_MAX
#define FT_LONG_MIN LONG_MIN
#define FT_LONG_MAX LONG_MAX
#define FT_ULONG_MAX ULONG_MAX
#define FT_LLONG_MAX LLONG_MAX
#define FT_LLONG_MIN LLONG_MIN
#define FT_ULLONG_MAX ULLONG_MAX

#define ft_memchr memchr
#define ft_memcmp memcmp
#define ft_memcpy memcpy
#define ft_memmove memmove
#define ft_memset memset
#define ft_strlen strlen
#define ft_strcmp strcmp
#define ft_strncmp strncmp
#define ft_strcat strcat
#define ft_strcpy strcpy
#define ft_strncpy strncpy
#define ft_strrchr strrchr
#define ft_strstr strstr

#define ft_qsort qsort

#define ft_scalloc calloc
#define ft_sfree free
#define ft_smalloc malloc
#define ft_srealloc realloc

/* No environment: FreeType's properties keep their defaults. */
#define ft_getenv(name) ((char*)0)
#define ft_strtol(text, end, base) 0L

#define ft_jmp_buf FwJumpBuffer
#define ft_setjmp(b) FwSetJump(b)
#define ft_longjmp(b, v) FwLongJump(b, v)

#endif
