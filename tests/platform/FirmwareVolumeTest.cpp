// Firmware Volume 2 over volume images: sections found through encapsulations and by instance,
// the caller's and the callee's buffers, the file walk under both erase polarities, nested
// volumes, and broken volumes that must never be read out of bounds (the sanitizer build proves
// that part). Fixtures come from the tools' volume builder, plus one assembled by hand.
#include "platform/fv/FirmwareVolume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "platform/Platform.h"
#include "tools/lib/FvBuilder.h"
#include "uefi/DevicePath.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/FirmwareVolume2.h"

namespace {

using tools::Bytes;

// The two volume names and the file names below differ in their last byte alone, so a lookup that
// compares less than the full 16 bytes returns the wrong one.
constexpr EFI_GUID kVolumeName = {0x1B0A9E55, 0x0C2E, 0x4D8B, {0x9A, 0x61, 0x31, 0x5E, 0x77, 0x02, 0xC4, 0x10}};
constexpr EFI_GUID kInnerName = {0x1B0A9E55, 0x0C2E, 0x4D8B, {0x9A, 0x61, 0x31, 0x5E, 0x77, 0x02, 0xC4, 0x11}};
constexpr EFI_GUID kFileA = {0x5D0C4B2A, 0x7E11, 0x4F3C, {0x81, 0x20, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x01}};
constexpr EFI_GUID kFileB = {0x5D0C4B2A, 0x7E11, 0x4F3C, {0x81, 0x20, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x02}};
constexpr EFI_GUID kFileC = {0x5D0C4B2A, 0x7E11, 0x4F3C, {0x81, 0x20, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x03}};
constexpr EFI_GUID kFileD = {0x5D0C4B2A, 0x7E11, 0x4F3C, {0x81, 0x20, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x04}};
// The tests expect lookups of this name to fail. The walk test does write a file under it, but
// behind free space, where it must stay invisible.
constexpr EFI_GUID kMissing = {0x5D0C4B2A, 0x7E11, 0x4F3C, {0x81, 0x20, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xFF}};
constexpr EFI_GUID kSetupDataSubtype = {0xFE612B72, 0x203C, 0x47B1, {0x85, 0x60, 0xA6, 0x6D, 0x94, 0x6E, 0xB3, 0x71}};
constexpr EFI_GUID kDecoySubtype = {0x0D3C0A11, 0x5E5E, 0x4A4A, {0x90, 0x90, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};
constexpr EFI_GUID kOtherGuidedSection = {0x7A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

// The length comes from the string object, so embedded zero bytes survive and no terminator is
// added.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The first argument is taken by value, so appending to it leaves the caller's bytes alone.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Without a match this records a failure but still returns haystack.size(). A caller that goes on
// to index with the result needs a check of its own, such as the assertion on the image size in
// the broken-volume test.
size_t Find(const Bytes& haystack, const Bytes& needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  EXPECT_NE(it, haystack.end());
  return static_cast<size_t>(it - haystack.begin());
}

// Starts and stops the hosted platform around each test. Tests that loop over several images call
// PlatformStart again per round and count on that to drop the volumes of the round before:
// CountVolumes would otherwise see them too.
class FirmwareVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override { hosted::PlatformStart({}); }
  void TearDown() override { hosted::PlatformStop(); }

  EFI_BOOT_SERVICES* bs() { return hosted::BootServices(); }

  // EXPECT is used here and in Mount because the ASSERT macros return without a value and so need
  // a void function. A failed lookup is therefore recorded, the test runs on, and callers have to
  // cope with a null result.
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Protocol(EFI_HANDLE handle) {
    VOID* fv = nullptr;
    EXPECT_EQ(bs()->HandleProtocol(handle, &gEfiFirmwareVolume2ProtocolGuid, &fv), EFI_SUCCESS);
    return static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(fv);
  }

  // Callers assert on the result, since a failed mount that leaves the handle null comes back as
  // nullptr without the protocol lookup being tried.
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Mount(const Bytes& image, EFI_HANDLE* handleOut = nullptr) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(hosted::fv::MountVolume(image, &handle), EFI_SUCCESS);
    if (handleOut != nullptr) *handleOut = handle;
    return handle ? Protocol(handle) : nullptr;
  }

  // ReadSection with callee allocation; the pool block is freed here.
  EFI_STATUS ReadSection(EFI_FIRMWARE_VOLUME2_PROTOCOL* fv, const EFI_GUID& file, UINT8 type, UINTN instance,
                         Bytes* out) {
    // A null pointer behind the buffer argument asks the callee to allocate; a non-null one would
    // be taken as the caller's own buffer.
    VOID* buffer = nullptr;
    UINTN size = 0;
    // Preset to a value the call should not give back, so the check for 0 below also proves that
    // the status was written.
    UINT32 auth = 0xFFFFFFFF;
    EFI_STATUS status = fv->ReadSection(fv, &file, type, instance, &buffer, &size, &auth);
    // EFI_ERROR looks at the top bit only, so a warning status would take this branch as well and
    // its buffer would be copied and freed.
    if (!EFI_ERROR(status)) {
      // The bytes are copied out before the pool block goes back, so the caller's copy outlives
      // it. On failure *out keeps what it held before, and callers must look at the status first.
      out->assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
      EXPECT_EQ(auth, 0u);
      bs()->FreePool(buffer);
    } else {
      // A failed read must not leave an allocation behind, as nobody would free it.
      EXPECT_EQ(buffer, nullptr);
    }
    return status;
  }

  UINTN CountVolumes() {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    // LocateHandleBuffer reports an error when no handle carries the protocol, so an error counts
    // as zero volumes. On success the handle array is a pool block that belongs to the caller.
    if (EFI_ERROR(bs()->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, nullptr, &count, &handles)))
      return 0;
    bs()->FreePool(handles);
    return count;
  }
};

// Wraps a section stream in a volume whose one file is kFileA. The bytes must already be laid out
// as sections, since they become the file's data unchanged.
Bytes OneFileVolume(const Bytes& sections, bool erasePolarity = true, UINT8 type = EFI_FV_FILETYPE_FREEFORM) {
  tools::FvBuilder fv({.name = kVolumeName, .erasePolarity = erasePolarity});
  fv.AddFile({.name = kFileA, .type = type, .data = sections});
  return fv.Build();
}

// ---- sections ----------------------------------------------------------------------------------

TEST_F(FirmwareVolumeTest, ReadSectionFindsEachInstanceInOrder) {
  // Instances are counted per section type: "two!" is the third section of the stream but raw
  // instance 1, because the user-interface section between is not counted. The lengths 3, 4 and 1
  // also vary the padding: "one" fills 4 + 3 = 7 bytes and is padded to 8, yet must come back as 3
  // bytes.
  auto* fv =
      Mount(OneFileVolume(tools::SectionStream({tools::RawSection(Text("one")), tools::UserInterfaceSection(u"Ui"),
                                                tools::RawSection(Text("two!")), tools::RawSection(Text("3"))})));
  ASSERT_NE(fv, nullptr);
  // The user-interface row passes a length of 6 because a plain C string would end at the first
  // zero byte. Its data is UTF-16 with the terminator included: 'U', 0, 'i', 0, 0, 0.
  struct Case {
    UINT8 type;
    UINTN instance;
    EFI_STATUS status;
    std::string data;
  } cases[] = {
      {EFI_SECTION_RAW, 0, EFI_SUCCESS, "one"},
      {EFI_SECTION_RAW, 1, EFI_SUCCESS, "two!"},
      {EFI_SECTION_RAW, 2, EFI_SUCCESS, "3"},
      {EFI_SECTION_RAW, 3, EFI_NOT_FOUND, ""},
      {EFI_SECTION_USER_INTERFACE, 0, EFI_SUCCESS, std::string("U\0i\0\0\0", 6)},
      {EFI_SECTION_USER_INTERFACE, 1, EFI_NOT_FOUND, ""},
      {EFI_SECTION_PE32, 0, EFI_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " instance " << c.instance);
    Bytes data;
    ASSERT_EQ(ReadSection(fv, kFileA, c.type, c.instance, &data), c.status);
    // Data is compared on success alone; after a failed read it holds nothing from the file.
    if (c.status == EFI_SUCCESS) { EXPECT_EQ(data, Text(c.data)); }
  }
  Bytes data;
  // A missing file and a missing section give the same status, so a caller cannot tell them apart
  // by it.
  EXPECT_EQ(ReadSection(fv, kMissing, EFI_SECTION_RAW, 0, &data), EFI_NOT_FOUND);
}

TEST_F(FirmwareVolumeTest, ReadSectionIntoCallerBuffer) {
  auto* fv = Mount(OneFileVolume(tools::SectionStream({tools::RawSection(Text("0123456789"))})));
  ASSERT_NE(fv, nullptr);
  // The rows cover room to spare, an exact fit, a truncated copy, no room at all, and the
  // truncated copy again with the warning status. The two '#' characters at the end of the full
  // reads show that nothing is written past the 10 data bytes.
  struct Case {
    UINTN bufferSize;
    EFI_STATUS shortStatus;  // what the volume is set to answer for a short buffer
    EFI_STATUS status;
    std::string contents;  // the 12-byte buffer afterwards
  } cases[] = {
      {12, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, "0123456789##"},
      {10, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, "0123456789##"},
      {4, EFI_BUFFER_TOO_SMALL, EFI_BUFFER_TOO_SMALL, "0123########"},
      {0, EFI_BUFFER_TOO_SMALL, EFI_BUFFER_TOO_SMALL, "############"},
      {4, EFI_WARN_BUFFER_TOO_SMALL, EFI_WARN_BUFFER_TOO_SMALL, "0123########"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "buffer " << c.bufferSize);
    // Set anew for each row, so no row depends on the setting left by the one before.
    hosted::fv::SetShortBufferStatus(c.shortStatus);
    char buffer[12];
    // The fill makes untouched bytes visible: with a size of 4 the buffer must read "0123"
    // followed by eight '#'.
    std::memset(buffer, '#', sizeof(buffer));
    VOID* p = buffer;
    UINTN size = c.bufferSize;
    UINT32 auth;
    // The status is compared exactly rather than through EFI_ERROR, because
    // EFI_WARN_BUFFER_TOO_SMALL is no error code: a caller testing with EFI_ERROR would treat the
    // four copied bytes as a complete section.
    EXPECT_EQ(fv->ReadSection(fv, &kFileA, EFI_SECTION_RAW, 0, &p, &size, &auth), c.status);
    // The callee must fill the caller's buffer and not swap in an allocation of its own.
    EXPECT_EQ(p, buffer);
    // The full section size is reported whether or not the data fitted, which lets a caller retry
    // with enough room.
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), c.contents);
  }
}

TEST_F(FirmwareVolumeTest, FreeformSectionDataStartsWithItsSubtype) {
  // A decoy freeform section ahead of the one a driver looks for: it loops over the instances
  // and compares the leading GUID, as it finds its own setup data.
  auto* fv = Mount(OneFileVolume(tools::SectionStream({
      tools::Pe32Section(Text("MZ")),
      tools::FreeformSubtypeGuidSection(kDecoySubtype, Text("decoy")),
      tools::FreeformSubtypeGuidSection(kSetupDataSubtype, Text("setup data")),
  })));
  ASSERT_NE(fv, nullptr);
  Bytes data;
  ASSERT_EQ(ReadSection(fv, kFileA, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 0, &data), EFI_SUCCESS);
  // The subtype GUID is part of the returned data; only the common section header is stripped. The
  // PE32 section ahead does not shift the numbering, so the decoy is instance 0.
  EXPECT_EQ(data, Cat(tools::GuidBytes(kDecoySubtype), Text("decoy")));

  UINTN instance = 0;
  EFI_STATUS status;
  // The status is tested first, so memcmp looks only at data from a successful read. The loop ends
  // on a match or on the first failure: instance 0 holds the decoy, instance 1 matches and stops
  // it.
  while ((status = ReadSection(fv, kFileA, EFI_SECTION_FREEFORM_SUBTYPE_GUID, instance, &data)) == EFI_SUCCESS &&
         std::memcmp(data.data(), &kSetupDataSubtype, 16) != 0)
    ++instance;
  // Tells the two ways out of the loop apart: success means the GUID matched, an error means the
  // sections ran out.
  ASSERT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(instance, 1u);
  // The payload starts behind the 16 bytes of the GUID.
  EXPECT_EQ(Bytes(data.begin() + 16, data.end()), Text("setup data"));
  EXPECT_EQ(ReadSection(fv, kFileA, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 2, &data), EFI_NOT_FOUND);
}

TEST_F(FirmwareVolumeTest, SectionsInsideEncapsulationsAreFoundInOrder) {
  // This section does not ask for processing, so its content can be read although its GUID names
  // no known format. The 8 extra header bytes push the content from offset 24 to 32: a reader that
  // assumed a fixed header instead of using the data offset would parse "12345678" as a section.
  const Bytes rawGuided = tools::GuidDefinedSection(kOtherGuidedSection, EFI_GUIDED_SECTION_AUTH_STATUS_VALID,
                                                    tools::SectionStream({tools::RawSection(Text("r2"))}),
                                                    /*guidHeader=*/Text("12345678"));
  // This one does require processing, so its content cannot be reached. It must be passed over
  // without an error, and the raw section "hidden" must not take up an instance number.
  const Bytes opaque = tools::GuidDefinedSection(kOtherGuidedSection, EFI_GUIDED_SECTION_PROCESSING_REQUIRED,
                                                 tools::SectionStream({tools::RawSection(Text("hidden"))}));
  // The expected numbering is depth first: r0, then r1 and r2 inside the compression section,
  // nothing from the opaque one, r3 and r4 inside the LZMA section, and r5 back at the top level.
  auto* fv = Mount(OneFileVolume(tools::SectionStream({
      tools::RawSection(Text("r0")),
      tools::CompressionSection(tools::SectionStream({tools::RawSection(Text("r1")), rawGuided})),
      opaque,
      tools::LzmaSection(
          tools::SectionStream({tools::RawSection(Text("r3")),
                                tools::CompressionSection(tools::SectionStream({tools::RawSection(Text("r4"))}))})),
      tools::RawSection(Text("r5")),
  })));
  ASSERT_NE(fv, nullptr);
  // The text holds its own expected index, so a wrong order or a counted "hidden" shows at once;
  // the latter would push r3 to instance 4.
  for (UINTN i = 0; i <= 5; ++i) {
    Bytes data;
    ASSERT_EQ(ReadSection(fv, kFileA, EFI_SECTION_RAW, i, &data), EFI_SUCCESS) << i;
    EXPECT_EQ(data, Text("r" + std::to_string(i)));
  }
  Bytes data;
  // Six raw sections can be reached, instances 0 to 5. Instance 6 would exist if the opaque
  // section had been opened.
  EXPECT_EQ(ReadSection(fv, kFileA, EFI_SECTION_RAW, 6, &data), EFI_NOT_FOUND);

  // The encapsulation sections themselves: a GUID-defined body starts with its definition GUID.
  ASSERT_EQ(ReadSection(fv, kFileA, EFI_SECTION_GUID_DEFINED, 0, &data), EFI_SUCCESS);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 16), tools::GuidBytes(kOtherGuidedSection));
  // The LZMA section is itself GUID-defined and comes third: instance 0 is the readable one inside
  // the compression section, instance 1 the opaque one, which counts although its content does
  // not.
  ASSERT_EQ(ReadSection(fv, kFileA, EFI_SECTION_GUID_DEFINED, 2, &data), EFI_SUCCESS);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 16), tools::GuidBytes(gEfiLzmaCustomDecompressGuid));
  // Two compression sections exist, one at the top level and one inside the LZMA section, so
  // instance 2 is the first past the end.
  EXPECT_EQ(ReadSection(fv, kFileA, EFI_SECTION_COMPRESSION, 2, &data), EFI_NOT_FOUND);
}

TEST_F(FirmwareVolumeTest, LargeFilesAndLargeSections) {
  Bytes big(0x1000000 + 0x123);  // past what 24 bits hold
  // The pattern shifts by one every 4096 bytes and repeats only after 0x100000, so data copied
  // from a wrong offset is likely to differ. A size cut to 24 bits would show as well, as 0x123
  // bytes instead of 0x1000123.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  tools::FvBuilder builder({.name = kVolumeName});
  // The large header forms are forced here on a file and a section that would fit the short ones,
  // so the reader has to follow the flag or marker and not the size.
  builder.AddFile({.name = kFileA,
                   .large = true,
                   .data = tools::SectionStream({tools::RawSection(Text("small"), /*large=*/true)})});
  // Nothing asks for the large form here, but the size does not fit in 24 bits, so the extended
  // size is the one way to express it.
  builder.AddFile(
      {.name = kFileB, .data = tools::SectionStream({tools::UserInterfaceSection(u"B"), tools::RawSection(big)})});
  // File C can be found only if the walk steps over the whole of file B by its extended size.
  builder.AddFile({.name = kFileC, .data = tools::SectionStream({tools::RawSection(Text("after"))})});
  auto* fv = Mount(builder.Build());
  ASSERT_NE(fv, nullptr);

  Bytes data;
  ASSERT_EQ(ReadSection(fv, kFileA, EFI_SECTION_RAW, 0, &data), EFI_SUCCESS);
  EXPECT_EQ(data, Text("small"));
  ASSERT_EQ(ReadSection(fv, kFileB, EFI_SECTION_RAW, 0, &data), EFI_SUCCESS);
  EXPECT_TRUE(data == big);
  ASSERT_EQ(ReadSection(fv, kFileC, EFI_SECTION_RAW, 0, &data), EFI_SUCCESS);
  EXPECT_EQ(data, Text("after"));

  UINTN size = 0;
  EFI_FV_FILETYPE type;
  EFI_FV_FILE_ATTRIBUTES attributes;
  UINT32 auth;
  // With a null buffer argument ReadFile delivers just the size, type, attributes and
  // authentication status, and nothing has to be freed.
  ASSERT_EQ(fv->ReadFile(fv, &kFileA, nullptr, &size, &type, &attributes, &auth), EFI_SUCCESS);
  EXPECT_EQ(size, 8u + 5u);  // the section with its 8-byte header, no file header
  ASSERT_EQ(fv->ReadFile(fv, &kFileB, nullptr, &size, &type, &attributes, &auth), EFI_SUCCESS);
  // The UI section takes 4 header bytes, 2 for 'B' and 2 for the terminator. That makes 8, already
  // a multiple of 4, so no padding sits between the sections.
  EXPECT_EQ(size, 8u + 8u + big.size());  // UI "B" and the raw section's large header
}

// ---- files -------------------------------------------------------------------------------------

TEST_F(FirmwareVolumeTest, WalkHonoursErasePolarityAndFileStates) {
  // The bits of a complete, live file in their logical sense. The tests give states in this form
  // under both polarities; with erase polarity 1 the volume holds them inverted.
  constexpr UINT8 kValid = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
  for (bool polarity : {false, true}) {
    SCOPED_TRACE(polarity ? "erase polarity 1" : "erase polarity 0");
    // Each polarity gets a fresh platform on top of the one SetUp started.
    hosted::PlatformStart({});
    const Bytes body = tools::SectionStream({tools::RawSection(Text("x"))});
    tools::FvBuilder builder({.erasePolarity = polarity});
    builder.AddFile({.name = kFileA, .type = EFI_FV_FILETYPE_DRIVER, .data = body});
    // A pad file only fills space: it must be stepped over and not reported, even when the walk
    // asks for every type.
    builder.AddPadFile(64);
    builder.AddFile({.name = kFileB, .state = kValid | EFI_FILE_DELETED, .data = body});
    // The header is valid but the data is not, so the file must stay hidden. Its size still has to
    // be used, or the walk would not reach file D behind it.
    builder.AddFile({.name = kFileC, .state = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID, .data = body});
    // A file marked for update remains valid until its replacement is complete, so it is still
    // reported.
    builder.AddFile({.name = kFileD, .state = kValid | EFI_FILE_MARKED_FOR_UPDATE, .data = body});
    // 24 bytes make up one whole file header in the erased state, which is what ends the walk. The
    // fill has to follow the polarity, because the opposite value would not read as free space.
    builder.AddRaw(Bytes(24, polarity ? 0xFF : 0x00));  // free space: nothing after it counts
    // A perfectly valid file, placed where a walk that ran on past the free space would report it.
    builder.AddFile({.name = kMissing, .data = body});
    auto* fv = Mount(builder.Build());
    ASSERT_NE(fv, nullptr);

    std::vector<EFI_GUID> seen;
    // A key of zero starts a new walk; afterwards the value belongs to the volume and is handed
    // back unchanged.
    UINT64 key = 0;
    EFI_FV_FILETYPE type = EFI_FV_FILETYPE_ALL;
    EFI_GUID name;
    EFI_FV_FILE_ATTRIBUTES attributes;
    UINTN size;
    while (fv->GetNextFile(fv, &key, &type, &name, &attributes, &size) == EFI_SUCCESS) {
      seen.push_back(name);
      // The type is both filter and result: the call overwrites it with the type it found. Without
      // the reset the search after file A would go on for drivers alone.
      type = EFI_FV_FILETYPE_ALL;
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], kFileA);
    EXPECT_EQ(seen[1], kFileD);
    Bytes data;
    EXPECT_EQ(ReadSection(fv, kFileA, EFI_SECTION_RAW, 0, &data), EFI_SUCCESS);
    // Lookup by name must apply the same rules as the walk: deleted, incomplete and unreachable
    // files are not found.
    for (const EFI_GUID& gone : {kFileB, kFileC, kMissing})
      EXPECT_EQ(ReadSection(fv, gone, EFI_SECTION_RAW, 0, &data), EFI_NOT_FOUND);
  }
}

TEST_F(FirmwareVolumeTest, GetNextFileWalksAndFilters) {
  tools::FvBuilder builder({.name = kVolumeName});
  // The sizes run 10, 20, 30, 40 in file order, which lets the loop below compute them as 10 * (i
  // + 1).
  builder.AddFile({.name = kFileA, .type = EFI_FV_FILETYPE_DRIVER, .data = Bytes(10, 1)});
  builder.AddFile({.name = kFileB, .type = EFI_FV_FILETYPE_FREEFORM, .data = Bytes(20, 2)});
  builder.AddFile({.name = kFileC, .type = EFI_FV_FILETYPE_RAW, .data = Bytes(30, 3)});
  // The value 3 in the bits from 3 up is the file header's code for its data alignment, not the
  // alignment itself.
  builder.AddFile({.name = kFileD,
                   .type = EFI_FV_FILETYPE_DRIVER,
                   .attributes = FFS_ATTRIB_FIXED | (3 << 3),
                   .data = Bytes(40, 4)});
  auto* fv = Mount(builder.Build());
  ASSERT_NE(fv, nullptr);
  ASSERT_GE(fv->KeySize, sizeof(UINT64));

  struct Found {
    EFI_GUID name;
    EFI_FV_FILETYPE type;
    UINTN size;
    EFI_FV_FILE_ATTRIBUTES attributes;
  };
  // Runs a complete walk with the given filter. The key lives outside the loop and carries the
  // position, while the entry is new each round, so its type is the filter again and not the type
  // found last.
  auto walk = [&](EFI_FV_FILETYPE filter) {
    std::vector<Found> found;
    UINT64 key = 0;
    for (;;) {
      Found f{};
      f.type = filter;
      const EFI_STATUS status = fv->GetNextFile(fv, &key, &f.type, &f.name, &f.attributes, &f.size);
      // Not found is the normal end of a walk; another status is recorded as a failure before the
      // loop stops.
      if (status == EFI_NOT_FOUND) break;
      EXPECT_EQ(status, EFI_SUCCESS);
      // The volume has four files, so the limit is reached only if the key fails to advance; it
      // turns an endless loop into a failed count.
      if (EFI_ERROR(status) || found.size() > 10) break;
      found.push_back(f);
    }
    return found;
  };
  const std::vector<Found> all = walk(EFI_FV_FILETYPE_ALL);
  // Must stop the test on a mismatch, because the loop below indexes four entries.
  ASSERT_EQ(all.size(), 4u);
  const EFI_GUID names[] = {kFileA, kFileB, kFileC, kFileD};
  const EFI_FV_FILETYPE types[] = {EFI_FV_FILETYPE_DRIVER, EFI_FV_FILETYPE_FREEFORM, EFI_FV_FILETYPE_RAW,
                                   EFI_FV_FILETYPE_DRIVER};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(all[i].name, names[i]);
    EXPECT_EQ(all[i].type, types[i]);
    EXPECT_EQ(all[i].size, 10u * (i + 1));
  }
  // The builder's default volume is memory-mapped; file D asks for 512-byte data alignment.
  EXPECT_EQ(all[0].attributes, EFI_FV_FILE_ATTRIB_MEMORY_MAPPED);
  // The protocol reports the alignment as a power of two, so the header's code 3 comes out as 9:
  // 2^9 = 512.
  EXPECT_EQ(all[3].attributes, EFI_FV_FILE_ATTRIB_MEMORY_MAPPED | EFI_FV_FILE_ATTRIB_FIXED | 9u);

  // The filter must skip B and C without ending the walk, since the second driver is the last
  // file.
  const std::vector<Found> drivers = walk(EFI_FV_FILETYPE_DRIVER);
  ASSERT_EQ(drivers.size(), 2u);
  EXPECT_EQ(drivers[0].name, kFileA);
  EXPECT_EQ(drivers[1].name, kFileD);
  EXPECT_TRUE(walk(EFI_FV_FILETYPE_APPLICATION).empty());

  // A raw file's data is no section stream (read as one, its first bytes would be a bad size).
  Bytes data;
  // The data is thirty bytes of 3, so a section header read from it would claim 0x030303 = 197379
  // bytes. The answer must be not found, without treating the file as corrupt.
  EXPECT_EQ(ReadSection(fv, kFileC, EFI_SECTION_RAW, 0, &data), EFI_NOT_FOUND);
}

TEST_F(FirmwareVolumeTest, ReadFileReturnsTheDataAfterTheHeader) {
  // The stream is 26 bytes long: the raw section of 4 + 7 = 11 is padded to 12, and the UI section
  // takes 4 + 10 = 14 with its terminator. ReadFile has to return headers and padding too, so it
  // is compared with these bytes as a whole.
  const Bytes data = tools::SectionStream({tools::RawSection(Text("payload")), tools::UserInterfaceSection(u"Name")});
  auto* fv = Mount(OneFileVolume(data, true, EFI_FV_FILETYPE_APPLICATION));
  ASSERT_NE(fv, nullptr);

  // The outputs start with values that differ from the expected ones, so an output that is left
  // unwritten fails its check.
  UINTN size = 0;
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0xFFFF;
  UINT32 auth = 0xFF;
  ASSERT_EQ(fv->ReadFile(fv, &kFileA, nullptr, &size, &type, &attributes, &auth), EFI_SUCCESS);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(type, EFI_FV_FILETYPE_APPLICATION);
  EXPECT_EQ(attributes, EFI_FV_FILE_ATTRIB_MEMORY_MAPPED);
  EXPECT_EQ(auth, 0u);

  // Passing the address of a null pointer, unlike passing null itself as above, asks for the data
  // in a newly allocated pool block.
  VOID* buffer = nullptr;
  size = 0;
  ASSERT_EQ(fv->ReadFile(fv, &kFileA, &buffer, &size, &type, &attributes, &auth), EFI_SUCCESS);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size), data);
  bs()->FreePool(buffer);

  // A buffer that is too small still receives the first five bytes, while size reports the full
  // length. The buffer now belongs to the vector, so it must not go to FreePool.
  Bytes shortBuffer(5, 0xEE);
  buffer = shortBuffer.data();
  size = shortBuffer.size();
  EXPECT_EQ(fv->ReadFile(fv, &kFileA, &buffer, &size, &type, &attributes, &auth), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(shortBuffer, Bytes(data.begin(), data.begin() + 5));

  // The whole file through ReadSection too; a missing file is not found.
  Bytes all;
  ASSERT_EQ(ReadSection(fv, kFileA, EFI_SECTION_ALL, 0, &all), EFI_SUCCESS);
  EXPECT_EQ(all, data);
  EXPECT_EQ(fv->ReadFile(fv, &kMissing, nullptr, &size, &type, &attributes, &auth), EFI_NOT_FOUND);
}

TEST_F(FirmwareVolumeTest, ReadOnlyVolume) {
  auto* fv = Mount(OneFileVolume(tools::SectionStream({tools::RawSection(Text("x"))})));
  ASSERT_NE(fv, nullptr);
  EFI_FV_ATTRIBUTES attributes = 0;
  ASSERT_EQ(fv->GetVolumeAttributes(fv, &attributes), EFI_SUCCESS);
  EXPECT_TRUE(attributes & EFI_FV2_READ_STATUS);
  EXPECT_FALSE(attributes & EFI_FV2_WRITE_STATUS);
  // Just the failure is required here; the exact status is left open.
  EXPECT_TRUE(EFI_ERROR(fv->SetVolumeAttributes(fv, &attributes)));
  // A local copy, because the write request takes a pointer to a modifiable name.
  EFI_GUID name = kFileB;
  EFI_FV_WRITE_FILE_DATA file{&name, EFI_FV_FILETYPE_RAW, 0, nullptr, 0};
  // The refusal must come from the volume being read-only, so the request itself is kept minimal:
  // one new file without data.
  EXPECT_EQ(fv->WriteFile(fv, 1, EFI_FV_RELIABLE_WRITE, &file), EFI_WRITE_PROTECTED);
  UINTN size = 0;
  EXPECT_EQ(fv->GetInfo(fv, &kFileA, &size, nullptr), EFI_UNSUPPORTED);
}

// ---- mounting ----------------------------------------------------------------------------------

TEST_F(FirmwareVolumeTest, DevicePathNamesTheVolumeOrItsMemory) {
  // The platform is not restarted here: the unnamed volume is mounted beside the named one, and
  // each check goes through the handle its own mount returned.
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    tools::FvOptions options;
    if (named) options.name = kVolumeName;
    tools::FvBuilder builder(options);
    builder.AddFile({.name = kFileA, .data = tools::SectionStream({tools::RawSection(Text("x"))})});
    const Bytes image = builder.Build();
    EFI_HANDLE handle = nullptr;
    auto* fv = Mount(image, &handle);
    ASSERT_NE(fv, nullptr);
    // A volume mounted directly from an image has no parent; nested ones are covered by the next
    // test.
    EXPECT_EQ(fv->ParentHandle, nullptr);

    VOID* p = nullptr;
    ASSERT_EQ(bs()->HandleProtocol(handle, &gEfiDevicePathProtocolGuid, &p), EFI_SUCCESS);
    // The node is read byte by byte: type, subtype, then a 16-bit length with its low byte first.
    // The shift binds tighter than the OR, so the length expressions need no inner parentheses.
    const auto* node = static_cast<const uint8_t*>(p);
    if (named) {
      EXPECT_EQ(node[0], MEDIA_DEVICE_PATH);
      EXPECT_EQ(node[1], MEDIA_PIWG_FW_VOL_DP);
      // 4 header bytes and the 16-byte volume name.
      ASSERT_EQ(node[2] | node[3] << 8, 20);
      EXPECT_EQ(std::memcmp(node + 4, &kVolumeName, 16), 0);
    } else {
      EXPECT_EQ(node[0], HARDWARE_DEVICE_PATH);
      EXPECT_EQ(node[1], HW_MEMMAP_DP);
      // 4 header bytes, a 4-byte memory type, then the start and end addresses of 8 bytes each.
      ASSERT_EQ(node[2] | node[3] << 8, 24);
      UINT64 start, end;
      // Copied out because device path nodes are packed and need not be aligned for 64-bit access.
      std::memcpy(&start, node + 8, 8);
      std::memcpy(&end, node + 16, 8);
      // The end address is inclusive, hence the + 1.
      EXPECT_EQ(end - start + 1, image.size());
      // The node points at the volume as mounted: its header is there.
      EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(start), image.data(), 64), 0);
    }
    // The length of the first node leads to the next one, which must already be the end: the path
    // consists of a single node. The length assertions above keep this from following a wrong
    // offset.
    const uint8_t* endNode = node + (node[2] | node[3] << 8);
    EXPECT_EQ(endNode[0], END_DEVICE_PATH_TYPE);
    EXPECT_EQ(endNode[1], END_ENTIRE_DEVICE_PATH_SUBTYPE);
  }
}

TEST_F(FirmwareVolumeTest, NestedVolumesMountOnTheirOwnHandlesWhenAsked) {
  // The inner volume has the opposite erase polarity to the outer one, so its file is found only
  // if it is parsed by its own attributes.
  tools::FvBuilder inner({.name = kInnerName, .erasePolarity = false});
  inner.AddFile({.name = kFileB, .data = tools::SectionStream({tools::RawSection(Text("inside"))})});
  tools::FvBuilder outer({.name = kVolumeName});
  outer.AddFile({.name = kFileA, .data = tools::SectionStream({tools::RawSection(Text("outside"))})});
  // The inner image sits two levels down, in a volume image section inside an LZMA section, so
  // mounting it requires decompression first.
  outer.AddFile({.name = kFileC,
                 .type = EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                 .data = tools::SectionStream(
                     {tools::LzmaSection(tools::SectionStream({tools::FvImageSection(inner.Build())}))})});
  const Bytes image = outer.Build();

  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested" : "outer only");
    // The restart removes the first round's outer volume, which would otherwise make the second
    // count 3.
    hosted::PlatformStart({});
    std::vector<EFI_HANDLE> children;
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(hosted::fv::MountVolume(image, &handle, {.mountNested = nested, .nestedHandles = &children}),
              EFI_SUCCESS);
    // Without the option the nested volume is neither mounted nor reported. This has to be an
    // assertion, as children[0] is used below.
    ASSERT_EQ(children.size(), nested ? 1u : 0u);
    EXPECT_EQ(CountVolumes(), nested ? 2u : 1u);
    if (!nested) continue;
    auto* fv = Protocol(children[0]);
    // The parent link is how a nested volume can be traced back to the one that contains it.
    EXPECT_EQ(fv->ParentHandle, handle);
    Bytes data;
    ASSERT_EQ(ReadSection(fv, kFileB, EFI_SECTION_RAW, 0, &data), EFI_SUCCESS);
    EXPECT_EQ(data, Text("inside"));
    // The child shows its own files alone; a lookup does not fall back to the parent.
    EXPECT_EQ(ReadSection(fv, kFileA, EFI_SECTION_RAW, 0, &data), EFI_NOT_FOUND);
  }
}

// A volume laid out byte by byte, without the builder: erase polarity 0, no extended header, one
// freeform file with a raw and a user-interface section, in one 128-byte block.
Bytes HandAssembledVolume() {
  // With erase polarity 0 an erased byte is zero, so the fill also serves as free space and as the
  // zero value of fields not set below, such as the upper half of the length and the extended
  // header offset.
  Bytes v(128, 0x00);
  // The helpers copy in host byte order, which matches the volume format on a little-endian host,
  // and do not depend on alignment.
  auto put16 = [&](size_t at, uint16_t x) { std::memcpy(&v[at], &x, 2); };
  auto put32 = [&](size_t at, uint32_t x) { std::memcpy(&v[at], &x, 4); };
  std::memcpy(&v[16], &gEfiFirmwareFileSystem2Guid, 16);
  put32(32, 128);         // FvLength
  put32(40, 0x4856465F);  // "_FVH"
  put32(44, 0x00000406);  // read enabled, read status, memory mapped
  put16(48, 72);          // HeaderLength: 56 bytes, block map entry, terminator
  v[55] = 2;              // revision
  put32(56, 1);
  put32(60, 128);  // one block of 128 bytes, then {0, 0}
  // The 16-bit words of the header must add up to 0. The checksum field at 50 is still zero while
  // summing, so its complement can be stored directly; a header field changed after this point
  // would break the sum.
  uint16_t sum = 0;
  for (size_t i = 0; i < 72; i += 2) sum = static_cast<uint16_t>(sum + (v[i] | v[i + 1] << 8));
  put16(50, static_cast<uint16_t>(0x10000 - sum));

  // Files start on 8-byte boundaries; 72 is one already, so the file follows the header without a
  // gap.
  const size_t file = 72;
  std::memcpy(&v[file], &kFileA, 16);
  v[file + 17] = 0xAA;  // no data checksum
  v[file + 18] = EFI_FV_FILETYPE_FREEFORM;
  // 24 + 12 + 10 = 46 fits in the lowest of the three size bytes; the other two stay zero.
  v[file + 20] = 24 + 12 + 10;  // size: header, raw section padded to 12, UI section of 10
  v[file + 23] = 0x07;          // constructed, header valid, data valid
  // The sum leaves out the data checksum at 17 and the state at 23, and the header checksum at 16
  // is still zero. Adding its complement makes the covered bytes sum to 0.
  uint8_t headerSum = 0;
  for (size_t i = 0; i < 24; ++i)
    if (i != 17 && i != 23) headerSum = static_cast<uint8_t>(headerSum + v[file + i]);
  v[file + 16] = static_cast<uint8_t>(0x100 - headerSum);
  // The raw section states 9 bytes, 4 of header and 5 of text, and the three zeros after it are
  // padding outside that size. The UI section of 10 starts at offset 12.
  const uint8_t sections[] = {
      9, 0, 0, EFI_SECTION_RAW, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 10, 0, 0, EFI_SECTION_USER_INTERFACE, 'F', 0, 'v',
      0, 0, 0};
  std::memcpy(&v[file + 24], sections, sizeof(sections));
  return v;
}

TEST_F(FirmwareVolumeTest, HandAssembledVolume) {
  EFI_HANDLE handle = nullptr;
  auto* fv = Mount(HandAssembledVolume(), &handle);
  ASSERT_NE(fv, nullptr);
  Bytes data;
  ASSERT_EQ(ReadSection(fv, kFileA, EFI_SECTION_RAW, 0, &data), EFI_SUCCESS);
  EXPECT_EQ(data, Text("hello"));
  ASSERT_EQ(ReadSection(fv, kFileA, EFI_SECTION_USER_INTERFACE, 0, &data), EFI_SUCCESS);
  // The UI text comes back with its terminator, just as in the volume the builder made.
  EXPECT_EQ(data, Bytes({'F', 0, 'v', 0, 0, 0}));
  UINT64 key = 0;
  EFI_FV_FILETYPE type = EFI_FV_FILETYPE_ALL;
  EFI_GUID name;
  EFI_FV_FILE_ATTRIBUTES attributes;
  UINTN size;
  ASSERT_EQ(fv->GetNextFile(fv, &key, &type, &name, &attributes, &size), EFI_SUCCESS);
  EXPECT_EQ(name, kFileA);
  // The file size of 46 less its 24-byte header, with the padding between the sections included.
  EXPECT_EQ(size, 22u);
  type = EFI_FV_FILETYPE_ALL;
  // The file ends at 72 + 46 = 118 and the next boundary is 120. The 8 bytes left cannot hold
  // another file header, so the walk has to stop there.
  EXPECT_EQ(fv->GetNextFile(fv, &key, &type, &name, &attributes, &size), EFI_NOT_FOUND);
}

// ---- broken volumes ----------------------------------------------------------------------------

// The file under test is the volume's last bytes (8-byte blocks, nothing after it), so that a
// read past the file is a read past the image too.
struct Broken {
  const char* what;
  std::function<void(Bytes& fv, size_t file, size_t sections)> damage;  // file: its header; sections: its data
  // Where this is an error the case ends after the mount, and the read status, given as 0, is not
  // looked at.
  EFI_STATUS mount;
  EFI_STATUS read;  // ReadSection(file, RAW, 1) on a mounted volume
};

// Over the header as its HeaderLength gives it, as far as the image goes.
void FixVolumeChecksum(Bytes& v) {
  // Clears the old checksum so that it does not enter the new sum. Cases that damage a header
  // field call this afterwards, so that the mount is judged on that field and not on a stale
  // checksum.
  v[50] = v[51] = 0;
  uint16_t sum = 0;
  // The bound by the image size matters for the case that sets HeaderLength to 0xFFF0: the sum
  // must not run past the vector. Requiring i + 1 to be in range keeps an odd bound from splitting
  // a word.
  for (size_t i = 0; i + 1 < std::min<size_t>(tools::ReadU16(v, 48), v.size()); i += 2)
    sum = static_cast<uint16_t>(sum + tools::ReadU16(v, i));
  tools::PatchU16(v, 50, static_cast<uint16_t>(0x10000 - sum));
}
void FixFileChecksum(Bytes& v, size_t file) {
  // The header size depends on the large-file flag, so a case that sets the flag must do so before
  // calling this.
  const size_t headerSize = (v[file + 19] & FFS_ATTRIB_LARGE_FILE) ? 32 : 24;
  v[file + 16] = 0;
  uint8_t sum = 0;
  for (size_t i = 0; i < headerSize; ++i)
    if (i != 17 && i != 23) sum = static_cast<uint8_t>(sum + v[file + i]);
  v[file + 16] = static_cast<uint8_t>(0x100 - sum);
}

TEST_F(FirmwareVolumeTest, BrokenVolumesAreRefusedOrCutShortWithoutStrayReads) {
  // File B's sections: RAW "first" at 0 (12 bytes with padding), then a RAW section at 12 whose
  // header the cases damage; the file's data ends where that section ends.
  const Bytes second = Text("second-section");
  // The cases fall into three groups: damage to the volume header refuses the mount; damage to a
  // file header mounts but hides the file; damage to a section header leaves the file visible and
  // makes the read report corruption. Section damage goes to offset 12, where the second section
  // states 4 + 16 = 20 bytes; one byte more already leaves the file.
  const Broken cases[] = {
      {"intact", [](Bytes&, size_t, size_t) {}, EFI_SUCCESS, EFI_SUCCESS},
      {"signature",
       [](Bytes& v, size_t, size_t) {
         v[40] ^= 1;
         FixVolumeChecksum(v);
       },
       EFI_VOLUME_CORRUPTED, 0},
      {"header checksum", [](Bytes& v, size_t, size_t) { v[50] ^= 1; }, EFI_VOLUME_CORRUPTED, 0},
      {"length past the image",
       [](Bytes& v, size_t, size_t) {
         // The length now claims 8 bytes the image does not have.
         v[32] += 8;
         FixVolumeChecksum(v);
       },
       EFI_VOLUME_CORRUPTED, 0},
      {"image cut short", [](Bytes& v, size_t, size_t) { v.resize(v.size() - 8); }, EFI_VOLUME_CORRUPTED, 0},
      {"image too short for a header", [](Bytes& v, size_t, size_t) { v.resize(40); }, EFI_VOLUME_CORRUPTED, 0},
      {"header length past the image",
       [](Bytes& v, size_t, size_t) {
         tools::PatchU16(v, 48, 0xFFF0);
         FixVolumeChecksum(v);
       },
       EFI_VOLUME_CORRUPTED, 0},
      {"block map short of the length",
       [](Bytes& v, size_t, size_t) {
         // One block fewer makes the map cover 8 bytes less than the volume length, so the two
         // statements of the size disagree.
         tools::PatchU32(v, 56, tools::ReadU32(v, 56) - 1);
         FixVolumeChecksum(v);
       },
       EFI_VOLUME_CORRUPTED, 0},
      {"block map without its end",
       [](Bytes& v, size_t, size_t) {
         // Offset 64 holds the entry that ends the map. With a count of 1 it no longer does, and a
         // reader looking for the end must stop at the header length.
         tools::PatchU32(v, 64, 1);
         FixVolumeChecksum(v);
       },
       EFI_VOLUME_CORRUPTED, 0},
      {"extended header past the image",
       [](Bytes& v, size_t, size_t) {
         // The offset itself is inside the image, but with 8 bytes left the fixed part of the
         // extended header, a 16-byte name and a 4-byte size, does not fit.
         tools::PatchU16(v, 52, static_cast<uint16_t>(v.size() - 8));
         FixVolumeChecksum(v);
       },
       EFI_VOLUME_CORRUPTED, 0},
      {"extended header offset beyond the image",
       [](Bytes& v, size_t, size_t) {
         // Here the offset alone is out of range. A check that subtracts it from the image size
         // without comparing first would wrap around to a huge remainder.
         tools::PatchU16(v, 52, static_cast<uint16_t>(v.size() + 8));
         FixVolumeChecksum(v);
       },
       EFI_VOLUME_CORRUPTED, 0},
      {"extended header size past the image",
       [](Bytes& v, size_t, size_t) { tools::PatchU32(v, tools::ReadU16(v, 52) + 16, 0x100000); }, EFI_VOLUME_CORRUPTED,
       0},
      {"unknown file system",
       [](Bytes& v, size_t, size_t) {
         // The header is otherwise consistent, so the answer is unsupported and not corrupt.
         v[16] ^= 0x55;
         FixVolumeChecksum(v);
       },
       EFI_UNSUPPORTED, 0},
      {"file size past the volume",
       [](Bytes& v, size_t f, size_t) {
         // The low size bytes become 0xFFF0, far more than this small volume holds.
         v[f + 20] = 0xF0;
         v[f + 21] = 0xFF;
         FixFileChecksum(v, f);
       },
       EFI_SUCCESS, EFI_NOT_FOUND},
      {"large file size past the volume",
       [](Bytes& v, size_t f, size_t) {
         // Those 8 bytes are the first section's header and the letters "firs", which read as a
         // 64-bit size reach far beyond the image. The flag goes first because it makes the
         // checksum cover 32 bytes.
         v[f + 19] |= FFS_ATTRIB_LARGE_FILE;  // the next 8 bytes (the data) become ExtendedSize
         FixFileChecksum(v, f);
       },
       EFI_SUCCESS, EFI_NOT_FOUND},
      {"file header checksum", [](Bytes& v, size_t f, size_t) { v[f + 16] ^= 1; }, EFI_SUCCESS, EFI_NOT_FOUND},
      {"section size past its file", [](Bytes& v, size_t, size_t s) { v[s + 12] += 1; }, EFI_SUCCESS,
       EFI_VOLUME_CORRUPTED},
      {"section size past the volume", [](Bytes& v, size_t, size_t s) { v[s + 14] = 0x10; }, EFI_SUCCESS,
       EFI_VOLUME_CORRUPTED},
      {"zero-size section", [](Bytes& v, size_t, size_t s) { v[s + 12] = v[s + 13] = v[s + 14] = 0; }, EFI_SUCCESS,
       EFI_VOLUME_CORRUPTED},
      {"section smaller than its header",
       [](Bytes& v, size_t, size_t s) {
         // A size of 3 is less than the 4-byte header, so computing the data length by subtraction
         // would wrap below zero. The zero size in the case before would also keep a walk from
         // moving forward.
         v[s + 12] = 3;
         v[s + 13] = v[s + 14] = 0;
       },
       EFI_SUCCESS, EFI_VOLUME_CORRUPTED},
      {"large section size past the volume",
       [](Bytes& v, size_t, size_t s) { v[s + 12] = v[s + 13] = v[s + 14] = 0xFF; }, EFI_SUCCESS, EFI_VOLUME_CORRUPTED},
  };
  tools::FvBuilder builder({.name = kVolumeName, .blockSize = 8});
  builder.AddFile(
      {.name = kFileA, .data = tools::SectionStream({tools::RawSection(Text("first")), tools::RawSection(second)})});
  // The 16 characters of the last section make the file data 12 + 20 = 32 bytes and the whole file
  // 56, a multiple of the block size, so no fill follows it.
  builder.AddFile(
      {.name = kFileB,
       .data = tools::SectionStream({tools::RawSection(Text("first")), tools::RawSection(Text("last-section-B!!"))})});
  const Bytes base = builder.Build();
  // A file header begins with the file's name, so the position of the GUID is the position of the
  // header.
  const size_t file = Find(base, tools::GuidBytes(kFileB));
  const size_t sections = file + sizeof(EFI_FFS_FILE_HEADER);
  ASSERT_EQ(sections + 12 + 4 + 16, base.size());  // the last section ends the image

  for (const Broken& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::PlatformStart({});
    // Each case damages a fresh copy, and the offsets found in the intact image hold for it.
    Bytes image = base;
    c.damage(image, file, sections);
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(hosted::fv::MountVolume(image, &handle), c.mount);
    if (EFI_ERROR(c.mount)) {
      // A refused mount must not leave a half-installed volume behind.
      EXPECT_EQ(CountVolumes(), 0u);
      continue;
    }
    auto* fv = Protocol(handle);
    Bytes data;
    ASSERT_EQ(ReadSection(fv, kFileB, EFI_SECTION_RAW, 1, &data), c.read);
    if (c.read == EFI_SUCCESS) { EXPECT_EQ(data, Text("last-section-B!!")); }
    // The section ahead of the damage, and the file ahead of this one, stay readable.
    if (c.read != EFI_NOT_FOUND) {
      // Section 0 is reached before the walk gets to the damaged header, so it must still be
      // delivered. Where the file itself is hidden this check does not apply.
      ASSERT_EQ(ReadSection(fv, kFileB, EFI_SECTION_RAW, 0, &data), EFI_SUCCESS);
      EXPECT_EQ(data, Text("first"));
    }
    ASSERT_EQ(ReadSection(fv, kFileA, EFI_SECTION_RAW, 1, &data), EFI_SUCCESS);
    EXPECT_EQ(data, second);
  }
}

TEST_F(FirmwareVolumeTest, BrokenEncapsulationsAreCorrupt) {
  // The offsets in the first two rows miss on either side: 0x400 lies beyond the small section, 8
  // inside the 24-byte header. The two headers cut short carry 3 of 5 and 12 of 20 bytes after the
  // common section header.
  struct Case {
    const char* what;
    Bytes section;
  } cases[] = {
      {"guided data offset past the section",
       tools::GuidDefinedSection(kOtherGuidedSection, 0, tools::RawSection(Text("in")), {}, uint16_t{0x400})},
      {"guided data offset inside its header",
       tools::GuidDefinedSection(kOtherGuidedSection, 0, tools::RawSection(Text("in")), {}, uint16_t{8})},
      {"compressed length past the section",
       [] {
         Bytes s = tools::CompressionSection(tools::RawSection(Text("in")));
         // Offset 4 holds the length of the uncompressed data, which is really 6 bytes: one raw
         // section with "in".
         tools::PatchU32(s, 4, 0x1000);
         return s;
       }()},
      {"compression header cut short", tools::Section(EFI_SECTION_COMPRESSION, Bytes{6, 0, 0})},
      {"guided header cut short", tools::Section(EFI_SECTION_GUID_DEFINED, Bytes(12, 0))},
      {"lzma stream cut short",
       [] {
         Bytes packed = tools::LzmaSection(tools::RawSection(Bytes(300, 'z')));
         // The section size is rewritten after the cut, so the section itself is consistent and
         // only the compressed stream ends too early. Otherwise the section would already fail for
         // running past its file.
         packed.resize(packed.size() - 6);
         packed[0] = static_cast<uint8_t>(packed.size());
         packed[1] = static_cast<uint8_t>(packed.size() >> 8);
         return packed;
       }()},
      {"lzma size claims too much",
       [] {
         Bytes packed = tools::LzmaSection(tools::RawSection(Text("in")));
         // 24 bytes of guided section header and 5 of LZMA properties come before the decoded
         // size. The changed size claims far more than the 6 bytes the stream produces.
         packed[24 + 5 + 4] = 0x40;  // bit 30 of the decoded size
         return packed;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::PlatformStart({});
    tools::FvBuilder builder({.blockSize = 8});
    // The intact raw section is instance 0, so asking for instance 1 forces the reader into the
    // broken encapsulation.
    builder.AddFile({.name = kFileA, .data = tools::SectionStream({tools::RawSection(Text("zero")), c.section})});
    // The mount has to succeed: the damage lies inside a file's sections and comes to light when
    // they are read.
    auto* fv = Mount(builder.Build());
    ASSERT_NE(fv, nullptr);
    Bytes data;
    // The answer is corrupt and not merely not found, in contrast to the opaque section of the
    // earlier test, which is well formed and passed over.
    EXPECT_EQ(ReadSection(fv, kFileA, EFI_SECTION_RAW, 1, &data), EFI_VOLUME_CORRUPTED);
    ASSERT_EQ(ReadSection(fv, kFileA, EFI_SECTION_RAW, 0, &data), EFI_SUCCESS);
    EXPECT_EQ(data, Text("zero"));
  }
}

}  // namespace
