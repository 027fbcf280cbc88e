// The LZMA SDK encoder (Debian's lzma-dev), single-threaded, with C linkage. Built here so that
// the tools need no library of their own for it.
#define _7ZIP_ST
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
extern "C" {
#include <lzma/LzFind.c>
#include <lzma/LzmaEnc.c>
}
#pragma GCC diagnostic pop
