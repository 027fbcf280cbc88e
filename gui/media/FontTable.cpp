/*
 * Fills a fixed table with typefaces read from firmware volumes and gives the kit a default face
 * when it has none. A load empties the table, tries the fallback, then reads the files one after
 * another and builds a face over the bytes in place. Good rows are packed from the front, so
 * FontTableCount is both the number of faces and the next free slot. Lookups hand out the row's
 * own pointer without a new reference, so it is good only until the next load or reset.
 */
#include "gui/media/FontTable.h"

#include <cstring>

#include "EngineServices.h"
#include "SetupGuids.h"
#include "engine/base/BaseLib.h"
#include "engine/model/SetupData.h"
#include "gui/media/FilePort.h"
#include "uefi/Guids.h"

FontTableRow FontTable[kFontTableRows] = {};
UINT32 FontTableCount = 0;

namespace {

// A file of the file port as a kit stream (the font host's way to its fallback face).
class FilePortStream : public gfx::Stream {
 public:
  // Takes over the open file: the destructor closes it, so the creator must not.
  explicit FilePortStream(FileLayerStream* file) : file_(file) {}
  size_t read(void* buffer, size_t size) override {
    if (file_ == nullptr || buffer == nullptr || size == 0) return 0;
    return size_t(FileLayerRead(file_, buffer, size));
  }
  bool rewind() override { return file_ != nullptr && !EFI_ERROR(FileLayerSeek(file_, 0, kFileSeekSet)); }
  size_t getLength() const override { return file_ != nullptr ? file_->Size : 0; }

 protected:
  ~FilePortStream() override { FileLayerClose(file_); }

 private:
  FileLayerStream* file_;
};

// The face first, then the stream and the bytes the face read.
VOID FreeRow(FontTableRow* Row) {
  gfx::SafeUnref(Row->Typeface);
  gfx::SafeUnref(Row->Stream);
  FreePoolAndClear(&Row->FontData);
  *Row = FontTableRow{};
}

}  // namespace

EFI_STATUS InstallFallbackTypeface() {
  gfx::Typeface* current = gfx::Typeface::RefDefault();
  if (current != nullptr) {
    // RefDefault returned a counted reference, which this check has to give back.
    current->unref();
    return EFI_SUCCESS;
  }
  FileLayerStream* file = FileLayerEntry(kBuiltInFontName);
  if (file == nullptr) return EFI_NOT_FOUND;
  if (file->Kind == kFileStreamMemory && file->Data != nullptr) {
    // A memory file's bytes are the driver image's own read-only data, which outlive every face:
    // the face reads them in place.
    gfx::Typeface* face = gfx::Typeface::MakeFromBorrowedBytes(file->Data, file->Size);
    FileLayerClose(file);
    if (face == nullptr) return EFI_UNSUPPORTED;
    gfx::Typeface::SetDefault(face);
    face->unref();
    return EFI_SUCCESS;
  }
  FilePortStream* stream = new FilePortStream(file);
  if (stream == nullptr) {
    FileLayerClose(file);
    return EFI_OUT_OF_RESOURCES;
  }
  gfx::Typeface* face = gfx::Typeface::MakeFromStream(stream);
  // The face is checked only after this, so on failure too the stream loses this function's
  // reference, and its destructor can close the file.
  stream->unref();
  if (face == nullptr) return EFI_UNSUPPORTED;
  gfx::Typeface::SetDefault(face);
  face->unref();
  return EFI_SUCCESS;
}

EFI_STATUS LoadFontTable(const EFI_GUID* const* Files, UINT32 Count) {
  ResetFontTableState();
  InstallFallbackTypeface();
  if (Count > kFontTableRows) Count = kFontTableRows;
  for (UINT32 i = 0; i < Count; ++i) {
    if (Files == nullptr || Files[i] == nullptr) continue;
    UINTN handleCount = 0;
    EFI_HANDLE* handles = nullptr;
    // The lookup does not depend on the file, so when it fails the loop stops rather than goes on;
    // rows already filled stay.
    if (EFI_ERROR(PlatformServices.BootServices->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid,
                                                                    nullptr, &handleCount, &handles))) {
      break;
    }
    VOID* data = nullptr;
    UINTN size = 0;
    EFI_STATUS status = ReadSectionFromVolumes(Files[i], &data, &size, &handleCount, &handles);
    FreePoolAndClear(&handles);
    if (EFI_ERROR(status) || data == nullptr || size == 0) {
      FreePoolAndClear(&data);
      continue;
    }
    // The slot follows the count, not i: when file 0 fails and file 1 loads, file 1 takes row 0
    // and becomes the default.
    FontTableRow& row = FontTable[FontTableCount];
    row.FileGuid = *Files[i];
    row.FontData = data;
    row.Stream = new gfx::MemoryStream(data, size);
    // The face reads the row's bytes in place: FreeRow lets the face go before the bytes.
    row.Typeface = row.Stream != nullptr ? gfx::Typeface::MakeFromBorrowedBytes(data, size) : nullptr;
    if (row.Typeface == nullptr) {
      // The count has not moved, so the emptied slot serves the next file.
      FreeRow(&row);
      continue;
    }
    ++FontTableCount;
  }
  return FontTableCount > 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS LoadInterfaceFonts() {
  const EFI_GUID* files[kFontTableRows] = {&gUiDefaultFontFileGuid, &gUiBoldFontFileGuid, &gUiCjkFontFileGuid};
  return LoadFontTable(files, kFontTableRows);
}

gfx::Typeface* FindFontTableTypeface(const EFI_GUID* File) {
  if (FontTableCount == 0) return nullptr;
  if (File != nullptr) {
    for (UINT32 i = 0; i < FontTableCount; ++i) {
      if (memcmp(&FontTable[i].FileGuid, File, sizeof(EFI_GUID)) == 0) return FontTable[i].Typeface;
    }
  }
  return FontTable[0].Typeface;
}

VOID ResetFontTableState() {
  for (FontTableRow& row : FontTable) FreeRow(&row);
  FontTableCount = 0;
}
