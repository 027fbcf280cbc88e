// The setup data: a builder-made block parses onto the tables the builder placed, headers that
// point outside the block are refused, page records by index, and, through the hosted platform's
// Firmware Volume 2, the section found in the driver's own file and raw sections from volumes.
#include "engine/model/SetupData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "platform/fv/FirmwareVolume.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/FvBuilder.h"
#include "tools/lib/SetupDataBuilder.h"
#include "uefi/DevicePath.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/LoadedImage.h"

namespace {

using tools::Bytes;

// The two formset GUIDs differ only in their last byte, 0x01 against 0x02, and so do the driver
// and resource file GUIDs, 0x21 against 0x22. A comparison that stops short of the sixteenth byte
// would mix them up and fail the tests.
constexpr EFI_GUID kFormset = {0x6A1D2E30, 0x11C4, 0x4E8B, {0x9F, 0x02, 0x55, 0x10, 0xAB, 0xCD, 0xEF, 0x01}};
constexpr EFI_GUID kOtherFormset = {0x6A1D2E30, 0x11C4, 0x4E8B, {0x9F, 0x02, 0x55, 0x10, 0xAB, 0xCD, 0xEF, 0x02}};
constexpr EFI_GUID kVariableGuid = {0x71C3A9D2, 0x5B0E, 0x4C47, {0x8D, 0x36, 0x02, 0x9E, 0x41, 0x7A, 0xB5, 0x60}};
constexpr EFI_GUID kDriverFile = {0x3F20D6B1, 0x9A4C, 0x4E71, {0xB2, 0x05, 0x6D, 0x18, 0xE9, 0x40, 0x7C, 0x21}};
constexpr EFI_GUID kResourceFile = {0x3F20D6B1, 0x9A4C, 0x4E71, {0xB2, 0x05, 0x6D, 0x18, 0xE9, 0x40, 0x7C, 0x22}};
constexpr EFI_GUID kDecoySubtype = {0x0B8E2F41, 0x7C6D, 0x4A15, {0x93, 0x7A, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69}};

// The tests below repeat this description's numbers by hand: three pages, two variables, one
// special control and two formsets. A change here has to be carried into their expected counts,
// indexes and values.
tools::SetupDataDescription Description() {
  tools::SetupDataDescription d;
  d.formsetGuid = kFormset;
  d.titleStringId = 0x21;
  d.versionStringId = 0x22;
  tools::SetupControl control{.questionId = 0x1234, .controlType = kControlCheckbox, .pageId = 1, .valueWidth = 1};
  // The three flag values cover a page with some other flag, one with only the modal flag, and one
  // with the modal flag joined to 0x20. The last would fail a test for equality instead of a bit
  // test. Page 1 holds the same control twice, so that a second control offset exists to be
  // checked.
  d.pages = {
      {.formsetIndex = 0, .formId = 1, .pageId = 0, .flags = kPageFlagNewFormsetTop},
      {.formsetIndex = 0, .formId = 2, .pageId = 1, .flags = kPageFlagModal, .controls = {control, control}},
      {.formsetIndex = 1, .formId = 3, .pageId = 2, .parentPageId = 1, .flags = kPageFlagModal | 0x20},
  };
  d.variables = {{.guid = kVariableGuid, .name = u"Setup", .size = 81},
                 {.guid = kVariableGuid, .name = u"Other", .size = 4}};
  d.specialControls = {{.variableGuid = kVariableGuid, .paths = u"\\EFI\\A.EFI", .flags = kSpecialControlBootPaths}};
  // Only the second formset gives a package length, which is why the parsed package length table
  // is expected to hold a single row.
  d.formsets = {{.guid = kFormset}, {.guid = kOtherFormset, .classId = 1, .subclass = 2, .packageLength = 0x345}};
  return d;
}

class SetupDataUnitTest : public driverboot::DriverTest {
 protected:
  // The first Size bytes as the setup data, in a section buffer of the pool as the driver loads
  // it (so that a read past Size is a read past the buffer); returns where they start.
  UINT8* Use(const Bytes& bytes, UINTN size) {
    // Iterator arithmetic is signed, hence the cast. The size must not exceed the number of bytes
    // given, or the range would run past the end of the vector.
    return driverboot::PlaceSetupData(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
  }
};

TEST_F(SetupDataUnitTest, BuilderMadeBlockParsesOntoItsTables) {
  // The builder fills this with the offset of each table from the start of the block, so each
  // parsed pointer can be compared with start plus an offset.
  tools::SetupDataPlacement placed;
  Bytes bytes = tools::BuildSetupData(Description(), &placed);
  UINT8* start = Use(bytes, bytes.size());
  // A fatal check, because the lines below follow pointers that are only filled in when parsing
  // succeeds.
  ASSERT_EQ(ParseSetupDataHeader(), EFI_SUCCESS);

  EXPECT_EQ(SetupData.PageBase, start);
  EXPECT_EQ(reinterpret_cast<UINT8*>(SetupData.ScreenStrings), start + placed.screenStrings);
  EXPECT_EQ(SetupData.ScreenStrings->TitleStringId, 0x21);
  EXPECT_EQ(SetupData.ScreenStrings->VersionStringId, 0x22);
  EXPECT_EQ(SetupData.PageTable, start + placed.pageTable);
  EXPECT_EQ(SetupData.ControlArea, start + placed.controlArea);
  EXPECT_EQ(SetupData.VariableTable, start + placed.variableTable);
  EXPECT_EQ(SetupData.PackageLengths, start + placed.packageLengths);
  EXPECT_EQ(SetupData.PackageLengthsSize, sizeof(RecordedPackageLength));  // one row: entry 1
  EXPECT_EQ(reinterpret_cast<RecordedPackageLength*>(SetupData.PackageLengths)->PackageLength, 0x345u);
  EXPECT_EQ(SetupData.SpecialControlList, start + placed.specialControlList);
  EXPECT_EQ(SetupData.FormsetGuidList, start + placed.formsetGuidList);
  EXPECT_EQ(reinterpret_cast<UINT8*>(SetupData.FirstFormsetGuidEntry), start + placed.formsets[0]);
  // GUIDs are compared as sixteen raw bytes. Indexing entry 1 from the first entry also checks
  // that the entries lie one after another.
  EXPECT_EQ(std::memcmp(&SetupData.FirstFormsetGuidEntry[0].Guid, &kFormset, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(std::memcmp(&SetupData.FirstFormsetGuidEntry[1].Guid, &kOtherFormset, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(SetupData.FirstFormsetGuidEntry[1].Subclass, 2);
  EXPECT_EQ(std::memcmp(start + kSetupHeaderFormsetGuid, &kFormset, sizeof(EFI_GUID)), 0);

  // Variable and special-control offsets count from their own table.
  auto* variables = reinterpret_cast<OffsetTable*>(SetupData.VariableTable);
  // The count is checked fatally before Offsets[1] is read, since with fewer than two entries that
  // slot would not be an offset.
  ASSERT_EQ(variables->Count, 2u);
  auto* second = reinterpret_cast<SetupVariableRecord*>(SetupData.VariableTable + variables->Offsets[1]);
  EXPECT_EQ(reinterpret_cast<UINT8*>(second), start + placed.variables[1]);
  // The string constructor reads up to the terminating null, so this also needs the record's name
  // to be terminated within the block.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(second->Name)), u"Other");
  EXPECT_EQ(second->Size, 4);
  auto* specials = reinterpret_cast<OffsetTable*>(SetupData.SpecialControlList);
  ASSERT_EQ(specials->Count, 1u);
  auto* special = reinterpret_cast<SpecialControlRecord*>(SetupData.SpecialControlList + specials->Offsets[0]);
  EXPECT_EQ(special->Flags, kSpecialControlBootPaths);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(special->Paths)), u"\\EFI\\A.EFI");

  ASSERT_NE(PostProgressBarState, nullptr);
  // The state must start out zeroed over its full length; the index is printed so that a failure
  // names the byte.
  for (UINTN i = 0; i < kPostProgressBarStateSize; i++) EXPECT_EQ(PostProgressBarState[i], 0) << i;
}

TEST_F(SetupDataUnitTest, PageRecordsByIndex) {
  SetupPageRecord* record = nullptr;
  EXPECT_EQ(GetPageRecord(0, &record), EFI_NOT_READY);  // no page table yet

  tools::SetupDataPlacement placed;
  Bytes bytes = tools::BuildSetupData(Description(), &placed);
  UINT8* start = Use(bytes, bytes.size());
  ASSERT_EQ(ParseSetupDataHeader(), EFI_SUCCESS);

  // Three pages make 0 to 2 the valid indexes, so 3 is the first one refused.
  EXPECT_EQ(GetPageRecord(3, &record), EFI_INVALID_PARAMETER);  // index = count
  // The largest index guards against wrapping: a check written as index + 1 <= count would compute
  // 0 here and let it through.
  EXPECT_EQ(GetPageRecord(~static_cast<UINTN>(0), &record), EFI_INVALID_PARAMETER);
  ASSERT_EQ(GetPageRecord(1, &record), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<UINT8*>(record), start + placed.pages[1]);
  EXPECT_EQ(record->FormId, 2);
  ASSERT_EQ(record->ControlCount, 2u);
  // Control offsets count from the control area, not from the page record or the start of the
  // block. The builder's placed.controls is indexed by page, then by control, and holds the same
  // relative value.
  auto* control = reinterpret_cast<SetupControlRecord*>(SetupData.ControlArea + record->ControlOffsets[1]);
  EXPECT_EQ(record->ControlOffsets[1], placed.controls[1][1]);
  EXPECT_EQ(record->ControlOffsets[1] % 8, 0u);
  EXPECT_EQ(control->QuestionId, 0x1234);
  EXPECT_EQ(control->ControlType, kControlCheckbox);
  // The description sets no destination page, so the builder's default has to arrive as the "none"
  // value.
  EXPECT_EQ(control->DestinationPageId, kNoDestinationPage);

  // The modal flag, page by page.
  struct Case {
    UINTN index;
    BOOLEAN modal;
  } cases[] = {{0, FALSE}, {1, TRUE}, {2, TRUE}, {3, FALSE}, {1000, FALSE}};
  // An index past the last page answers FALSE instead of reporting an error, so 3 and 1000 are
  // treated like a page without the flag.
  for (const Case& c : cases) EXPECT_EQ(PageFlagBit4Set(c.index), c.modal) << c.index;
}

// Relies on the test starting without setup data. The flag query has to cope with the absent page
// table, and parsing reports not ready, which is distinct from the corrupted status given for a
// bad block.
TEST_F(SetupDataUnitTest, NoSetupDataMeansNoModalPage) {
  EXPECT_FALSE(PageFlagBit4Set(0));
  EXPECT_EQ(ParseSetupDataHeader(), EFI_NOT_READY);
}

TEST_F(SetupDataUnitTest, HeaderPointingOutsideTheBlockIsRefused) {
  tools::SetupDataPlacement placed;
  Bytes good = tools::BuildSetupData(Description(), &placed);
  const uint32_t size = static_cast<uint32_t>(good.size());
  // Each row damages one thing: a header offset, a word inside a table, or the block's length.
  // Some offsets are still inside the block: at size - 4 only four bytes are left for the screen
  // strings, and package lengths placed after the special controls break the order of the tables.
  // The offset 0xFFFFFFFF catches 32-bit sums, where adding 4 would wrap to 3.
  struct Case {
    const char* what;
    uint32_t headerOffset;  // 0: leave the header alone
    uint32_t value;
    uint32_t patchAt = 0;  // patch a table's word instead
    uint32_t patchValue = 0;
    uint32_t blockSize = 0;  // 0: the whole block
  } cases[] = {
      {"block shorter than the header", 0, 0, 0, 0, 0x40},
      {"screen strings at the end", kSetupHeaderScreenStrings, size - 4},
      {"page table beyond the end", kSetupHeaderPageTable, size},
      {"page count beyond the end", 0, 0, placed.pageTable, 0x10000000},
      {"control area beyond the end", kSetupHeaderControlArea, size + 1},
      {"variable table beyond the end", kSetupHeaderVariableTable, 0xFFFFFFFF},
      {"variable count beyond the end", 0, 0, placed.variableTable, size / 4},
      {"package lengths after the special controls", kSetupHeaderPackageLengths, placed.specialControlList + 8},
      {"special controls beyond the end", kSetupHeaderSpecialControls, size - 2},
      {"formset list beyond the end", kSetupHeaderFormsetGuidList, size},
      {"formset entries beyond the end", 0, 0, placed.formsetGuidList + 4, size},
      {"formset count beyond the entries", 0, 0, placed.formsetGuidList, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a fresh copy of the good block, so damage does not add up and a refusal
    // can only come from that row's change.
    Bytes bytes = good;
    if (c.headerOffset != 0) tools::PatchU32(bytes, c.headerOffset, c.value);
    if (c.patchAt != 0) tools::PatchU32(bytes, c.patchAt, c.patchValue);
    // Patching has to come first, because Use copies the bytes into the buffer that the parser
    // reads.
    Use(bytes, c.blockSize != 0 ? c.blockSize : bytes.size());
    EXPECT_EQ(ParseSetupDataHeader(), EFI_VOLUME_CORRUPTED);
    // A refused block must leave no table pointers behind, even when the bad field is one that
    // comes after these tables.
    EXPECT_EQ(SetupData.PageTable, nullptr);
    EXPECT_EQ(SetupData.VariableTable, nullptr);
  }
}

// ---- through the hosted platform ---------------------------------------------------------------

class SetupDataPlatformTest : public driverboot::DriverTest {
 protected:
  EFI_BOOT_SERVICES* bs() { return hosted::BootServices(); }

  // The checks in these helpers are EXPECT, because a fatal gtest assertion can only be used in a
  // function returning void. After a failed mount the test goes on with whatever handle it got.
  EFI_HANDLE Mount(const std::vector<tools::FfsFile>& files) {
    tools::FvBuilder fv;
    for (const tools::FfsFile& file : files) fv.AddFile(file);
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(hosted::fv::MountVolume(fv.Build(), &handle), EFI_SUCCESS);
    return handle;
  }

  // A loaded image on a handle of its own, loaded from `device`, with this file path.
  EFI_HANDLE Image(EFI_HANDLE device, const Bytes& filePath) {
    path_ = filePath;
    image_ = {};
    image_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    image_.DeviceHandle = device;
    // Points into the vector's storage, so path_ must be assigned before this line and not resized
    // afterwards.
    image_.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path_.data());
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(bs()->InstallProtocolInterface(&handle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &image_),
              EFI_SUCCESS);
    return handle;
  }

  // A firmware-file node naming `file`, then the end node.
  static Bytes FilePath(const EFI_GUID& file, UINT8 type = MEDIA_DEVICE_PATH, UINT8 subType = MEDIA_PIWG_FW_FILE_DP) {
    // The node length is little-endian and covers the whole node: a 4-byte header plus a 16-byte
    // GUID gives 20. With the 4-byte end node the path takes 24 bytes.
    Bytes path = {type, subType, 20, 0};
    tools::PutGuid(path, file);
    tools::PutBytes(path, {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return path;
  }

  static tools::FfsFile DriverFile(std::vector<Bytes> sections, const EFI_GUID& name = kDriverFile) {
    return {.name = name, .type = EFI_FV_FILETYPE_DRIVER, .data = tools::SectionStream(sections)};
  }

  Bytes path_;
  EFI_LOADED_IMAGE_PROTOCOL image_{};
};

TEST_F(SetupDataPlatformTest, FoundBehindADecoySectionAndParsed) {
  tools::SetupDataPlacement placed;
  Bytes setup = tools::BuildSetupData(Description(), &placed);
  // The real section comes last, after a PE32 section and a freeform section with another subtype
  // GUID. The search therefore has to compare the GUID and go on, not take the first freeform
  // section.
  EFI_HANDLE volume = Mount(
      {DriverFile({tools::Pe32Section(Bytes(64, 0)), tools::FreeformSubtypeGuidSection(kDecoySubtype, Bytes(40, 0x5A)),
                   tools::FreeformSubtypeGuidSection(gSetupDataSectionGuid, setup)})});
  EFI_HANDLE image = Image(volume, FilePath(kDriverFile));
  // Counted after mounting and installing, so that the later difference shows only what loading
  // and parsing allocated.
  size_t blocks = hosted::pool::LiveBlocks();
  ASSERT_EQ(LoadSetupData(image), EFI_SUCCESS);
  ASSERT_NE(SetupData.Start, nullptr);
  // The size is that of the payload alone, without the section header and subtype GUID that
  // precede it in the file.
  ASSERT_EQ(SetupData.Size, setup.size());
  EXPECT_EQ(std::memcmp(SetupData.Start, setup.data(), setup.size()), 0);
  // Records are read in place through casts, and offsets that are multiples of 8 only give aligned
  // addresses if the buffer itself starts on such a boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(SetupData.Start) % 8, 0u);

  ASSERT_EQ(ParseSetupDataHeader(), EFI_SUCCESS);
  EXPECT_EQ(SetupData.VariableTable, SetupData.Start + placed.variableTable);
  EXPECT_TRUE(PageFlagBit4Set(1));
  // The decoy's buffer went back to the pool; the setup data and the progress-bar state stay.
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks + 2) << hosted::pool::LeakReport();
}

TEST_F(SetupDataPlatformTest, WithoutTheSectionTheReadSectionStatusComesBack) {
  // The last two rows do store a section with the right GUID, so they fail because of the path:
  // one names a different file, the other has the right GUID in a node of the wrong subtype.
  struct Case {
    const char* what;
    std::vector<Bytes> sections;
    Bytes path;
    EFI_STATUS expected;
  } cases[] = {
      {"only a decoy section",
       {tools::FreeformSubtypeGuidSection(kDecoySubtype, Bytes(8, 1))},
       FilePath(kDriverFile),
       EFI_NOT_FOUND},
      {"a file without freeform sections", {tools::RawSection(Bytes(8, 1))}, FilePath(kDriverFile), EFI_NOT_FOUND},
      {"a path naming another file",
       {tools::FreeformSubtypeGuidSection(gSetupDataSectionGuid, Bytes(0x80, 0))},
       FilePath(kResourceFile),
       EFI_NOT_FOUND},
      {"a path that names no firmware file",
       {tools::FreeformSubtypeGuidSection(gSetupDataSectionGuid, Bytes(0x80, 0))},
       FilePath(kDriverFile, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP),
       EFI_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EFI_HANDLE volume = Mount({DriverFile(c.sections)});
    EFI_HANDLE image = Image(volume, c.path);
    size_t blocks = hosted::pool::LiveBlocks();
    EXPECT_EQ(LoadSetupData(image), c.expected);
    EXPECT_EQ(SetupData.Start, nullptr);
    // An unchanged count shows that a decoy section read during the search is released on the
    // failing path too.
    EXPECT_EQ(hosted::pool::LiveBlocks(), blocks);
  }
}

TEST_F(SetupDataPlatformTest, ImageWithoutLoadedImageOrVolumeIsRefused) {
  EFI_HANDLE bare = nullptr;
  // Installing an unrelated GUID is just a way to get a valid handle. It first stands in as an
  // image without the loaded image protocol, then as the device of a proper image, where the
  // volume protocol is what is lacking.
  ASSERT_EQ(bs()->InstallProtocolInterface(&bare, &kDecoySubtype, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(LoadSetupData(bare), EFI_UNSUPPORTED);
  EXPECT_EQ(LoadSetupData(Image(bare, FilePath(kDriverFile))), EFI_UNSUPPORTED);  // device has no volume
}

// ---- raw sections from a list of volumes -------------------------------------------------------

class ReadSectionFromVolumesTest : public SetupDataPlatformTest {
 protected:
  // A pool array of the handles, as LocateHandleBuffer hands it out.
  EFI_HANDLE* Handles(const std::vector<EFI_HANDLE>& handles) {
    VOID* array = nullptr;
    EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, sizeof(EFI_HANDLE) * (handles.size() + 1), &array), EFI_SUCCESS);
    std::memcpy(array, handles.data(), sizeof(EFI_HANDLE) * handles.size());
    return static_cast<EFI_HANDLE*>(array);
  }
  EFI_HANDLE Resource(const Bytes& data) {
    return Mount({{.name = kResourceFile,
                   .type = EFI_FV_FILETYPE_FREEFORM,
                   .data = tools::SectionStream({tools::RawSection(data)})}});
  }
  EFI_HANDLE Unrelated() { return Mount({DriverFile({tools::RawSection(Bytes(4, 9))})}); }
};

TEST_F(ReadSectionFromVolumesTest, OnlyTheThirdVolumeHasTheFile) {
  Bytes logo = {'L', 'O', 'G', 'O', 1, 2, 3};
  EFI_HANDLE bare = nullptr;  // a handle without the volume protocol is passed over too
  ASSERT_EQ(bs()->InstallProtocolInterface(&bare, &kDecoySubtype, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  std::vector<EFI_HANDLE> list = {Unrelated(), bare, Resource(logo)};
  // Taken before the handle array is allocated, so the array must be gone again for the final
  // count to be just one higher.
  size_t blocks = hosted::pool::LiveBlocks();
  UINTN count = list.size();
  EFI_HANDLE* handles = Handles(list);
  // A null buffer asks for the section to be allocated from the pool; the caller then owns it and
  // frees it at the end of the test.
  VOID* buffer = nullptr;
  UINTN size = 0;
  ASSERT_EQ(ReadSectionFromVolumes(&kResourceFile, &buffer, &size, &count, &handles), EFI_SUCCESS);
  EXPECT_EQ(handles, nullptr);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(size, logo.size());
  EXPECT_EQ(std::memcmp(buffer, logo.data(), logo.size()), 0);
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks + 1);  // the section; the handle array is gone
  bs()->FreePool(buffer);
}

TEST_F(ReadSectionFromVolumesTest, TooSmallABufferStopsTheSearch) {
  // The second volume's section would fit; the first one's does not, and that ends the search.
  std::vector<EFI_HANDLE> list = {Resource(Bytes(32, 0xAA)), Resource(Bytes(2, 0xBB))};
  size_t blocks = hosted::pool::LiveBlocks();
  UINTN count = list.size();
  EFI_HANDLE* handles = Handles(list);
  UINT8 small[4] = {};
  VOID* buffer = small;
  UINTN size = sizeof(small);
  EXPECT_EQ(ReadSectionFromVolumes(&kResourceFile, &buffer, &size, &count, &handles), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 32u);
  // The caller's own buffer stays in place and is not swapped for a pool allocation.
  EXPECT_EQ(buffer, small);
  EXPECT_EQ(handles, nullptr);
  EXPECT_EQ(hosted::pool::LiveBlocks(), blocks);
}

TEST_F(ReadSectionFromVolumesTest, NothingFound) {
  // The first row lists a volume that does have the file but passes a count of 0, so the count
  // alone must limit the search. The handle array is still released in that case.
  struct Case {
    const char* what;
    std::vector<EFI_HANDLE> list;
    UINTN count;
  } cases[] = {
      {"count 0", {Resource(Bytes(4, 1))}, 0},
      {"no volume has it", {Unrelated(), Unrelated()}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t blocks = hosted::pool::LiveBlocks();
    // A local copy, because the call writes the count back through the pointer and the row is
    // const.
    UINTN count = c.count;
    EFI_HANDLE* handles = Handles(c.list);
    VOID* buffer = nullptr;
    UINTN size = 0;
    EXPECT_EQ(ReadSectionFromVolumes(&kResourceFile, &buffer, &size, &count, &handles), EFI_NOT_FOUND);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(handles, nullptr);
    EXPECT_EQ(hosted::pool::LiveBlocks(), blocks);
  }
}

}  // namespace
