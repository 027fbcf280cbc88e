/* FreeType's system layer in the firmware build: memory over the driver's C library, and no files
 * (the driver opens every face from memory). */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYSTEM_H

#include <freetype/internal/ftdebug.h>
#include <freetype/internal/ftstream.h>

static void* FwFtAlloc(FT_Memory memory, long size) {
  (void)memory;
  return ft_smalloc((size_t)size);
}

static void* FwFtRealloc(FT_Memory memory, long currentSize, long newSize, void* block) {
  (void)memory;
  (void)currentSize;
  return ft_srealloc(block, (size_t)newSize);
}

static void FwFtFree(FT_Memory memory, void* block) {
  (void)memory;
  ft_sfree(block);
}

FT_BASE_DEF(FT_Error) FT_Stream_Open(FT_Stream stream, const char* filepathname) {
  (void)filepathname;
  if (stream) stream->base = NULL;
  return FT_THROW(Cannot_Open_Resource);
}

FT_BASE_DEF(FT_Memory) FT_New_Memory(void) {
  FT_Memory memory = (FT_Memory)ft_smalloc(sizeof(*memory));
  if (memory) {
    memory->user = NULL;
    memory->alloc = FwFtAlloc;
    memory->realloc = FwFtRealloc;
    memory->free = FwFtFree;
  }
  return memory;
}

FT_BASE_DEF(void) FT_Done_Memory(FT_Memory memory) { ft_sfree(memory); }
