// The board routines over the simulated chipset and the running platform: processor generation
// by CPUID, add-on storage controllers by PCI configuration space, signature-list checks (also of
// lists made by efitools when installed), and the two members run before the setup resets.
#include "engine/hooks/BoardRoutines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/hooks/HookList.h"
#include "platform/Platform.h"
#include "platform/chipset/Chipset.h"
#include "tests/support/DriverBoot.h"
#include "tests/support/FakeStorageList.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/PciIo.h"

namespace chipset = hosted::chipset;

namespace {

// One boot per test: Start runs before the body and Stop after it. The tests rely on beginning
// without the CPUID leaf, PCI functions or protocols that another test set up.
class RunningPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    EFI_SYSTEM_TABLE* st = driverboot::Start();
    ASSERT_NE(st, nullptr);
    bs = st->BootServices;
  }
  void TearDown() override { driverboot::Stop(); }
  EFI_BOOT_SERVICES* bs = nullptr;
};

// ---- processor ---------------------------------------------------------------------------------

using Processor = RunningPlatform;

constexpr UINT32 Package(UINT32 type) { return type << 28; }

TEST_F(Processor, GenerationBySignatureAndPackageType) {
  // In these rows a generation other than 255 needs both a listed signature and package type 2.
  // 0x00870F10 gives 5 with Package(2) but 255 with Package(0) or Package(1). An EBX of 0x2FFFFFFF
  // still has 2 in its top four bits and gives 5.
  struct {
    UINT32 Eax;
    UINT32 Ebx;
    UINT8 Generation;
  } const cases[] = {
      {0x00660F01, Package(2), 1},   {0x00800F11, Package(2), 2},
      {0x00810F10, Package(2), 3},   {0x00820F01, Package(2), 4},
      {0x00870F10, Package(2), 5},   {0x00870F10, Package(1), 255},
      {0x00870F10, Package(0), 255}, {0x00870F10, Package(2) | 0x0FFFFFFF, 5},  // other bits of EBX do not matter
      {0x10870F10, Package(2), 5},                                              // bits above the mask do not matter
      {0x00871F10, Package(2), 5},                                              // nor do bits 12..15
      {0x00870E10, Package(2), 255},                                            // the family bits do
      {0x00A20F10, Package(2), 255}, {0x00000000, Package(2), 255},
  };
  for (const auto& c : cases) {
    // Each round overwrites the same leaf, so one boot serves all rows, and GetCpuGeneration has
    // to read the leaf afresh on each call. A result kept from the first row would fail the
    // second.
    chipset::SetCpuid(kCpuidExtendedSignature, {c.Eax, c.Ebx, 0, 0});
    EXPECT_EQ(GetCpuGeneration(), c.Generation) << std::hex << c.Eax << " " << c.Ebx;
  }
}

TEST_F(Processor, GenerationWithoutTheLeafIsUnknown) { EXPECT_EQ(GetCpuGeneration(), kCpuGenerationUnknown); }

TEST_F(Processor, Signature800F80) {
  // Rows that match differ from 0x00800F80 only in bits 0..3 or 24..31: 0x0F800F8F changes bits
  // 0..3 and 24..27 and still matches. A change elsewhere fails, as in 0x00810F80 (bits 16..19),
  // 0x00800E80 (bits 8..11) and 0x00800F10 (bits 4..7).
  struct {
    UINT32 Eax;
    BOOLEAN Matches;
  } const cases[] = {
      {0x00800F80, TRUE},  {0x00800F82, TRUE},  {0x0F800F8F, TRUE},  {0xF0800F80, TRUE},
      {0x00800F10, FALSE}, {0x00810F80, FALSE}, {0x00800E80, FALSE}, {0x00000000, FALSE},
  };
  for (const auto& c : cases) {
    chipset::SetCpuid(kCpuidExtendedSignature, {c.Eax, Package(2), 0, 0});
    EXPECT_EQ(CpuMatches800F80(), c.Matches) << std::hex << c.Eax;
  }
}

// ---- storage controllers -----------------------------------------------------------------------

struct FakePciIo {
  // Must stay the first member: GetLocation gets a pointer to this field and casts it to the whole
  // FakePciIo. The braces zero the other function pointers, so a routine that called anything but
  // GetLocation would jump through null.
  EFI_PCI_IO_PROTOCOL Protocol{};
  UINTN Bus = 0, Device = 0, Function = 0;
  // An error here makes GetLocation fail before it writes its outputs, while the protocol itself
  // stays installed.
  EFI_STATUS LocationStatus = EFI_SUCCESS;

  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                       UINTN* Function) {
    auto* self = reinterpret_cast<FakePciIo*>(This);
    if (EFI_ERROR(self->LocationStatus)) return self->LocationStatus;
    *Segment = 0;
    *Bus = self->Bus;
    *Device = self->Device;
    *Function = self->Function;
    return EFI_SUCCESS;
  }
  FakePciIo() { Protocol.GetLocation = GetLocation; }
};

#pragma pack(push, 1)
// Packed because a device path is walked by the length in each node: the 12 bytes of Root lead to
// Pci at offset 12, and 6 more to End at 18. Padding between the fields would put the next node
// where the walk does not look.
struct PciPath {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Pci;
  EFI_DEVICE_PATH_PROTOCOL End;
};
struct SataChildPath {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Pci;
  SATA_DEVICE_PATH Sata;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

PciPath MakePciPath(UINT8 device, UINT8 function) {
  PciPath path{};
  path.Root = {{ACPI_DEVICE_PATH, ACPI_DP, {12, 0}}, 0x0A0341D0, 0};
  // The PCI node stores function before device, the reverse of this function's parameters. The
  // length is two bytes, low byte first, and must equal the node's size.
  path.Pci = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, function, device};
  path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  return path;
}

using StorageControllers = RunningPlatform;

TEST_F(StorageControllers, ChipsetSataFunctionsAreExcluded) {
  struct Case {
    UINT8 Bus, Device, Function;
    UINT16 Vendor, DeviceId;
    UINT8 Class, Subclass;
    BOOLEAN NonChipset;
    const char* Name;
  };
  // Rows come out FALSE for one of two reasons. Either the class is not 01 with subclass 06 or 08,
  // or the function sits at device 0, function 1 with vendor 0x1022 and one of six ids. The bus
  // does not count: 0x43B5 is excluded at 3:0.1 as it is at 0:0.1, while at 0:0.2 or 0:1.1 it
  // gives TRUE.
  const Case cases[] = {
      {0, 0, 1, 0x1022, 0x43B5, 0x01, 0x06, FALSE, "chipset SATA 43B5"},
      {0, 0, 1, 0x1022, 0x43B6, 0x01, 0x06, FALSE, "chipset SATA 43B6"},
      {0, 0, 1, 0x1022, 0x43B7, 0x01, 0x06, FALSE, "chipset SATA 43B7"},
      {0, 0, 1, 0x1022, 0x43B8, 0x01, 0x06, FALSE, "chipset SATA 43B8"},
      {0, 0, 1, 0x1022, 0x43BD, 0x01, 0x08, FALSE, "chipset 43BD as NVMe"},
      {0, 0, 1, 0x1022, 0x43C8, 0x01, 0x06, FALSE, "chipset SATA 43C8"},
      {0, 0, 1, 0x1022, 0x43B9, 0x01, 0x06, TRUE, "another device id of the vendor"},
      {0, 0, 1, 0x8086, 0x43B5, 0x01, 0x08, TRUE, "NVMe of another vendor at 0:0.1"},
      {0, 0, 2, 0x1022, 0x43B5, 0x01, 0x06, TRUE, "listed ids at another function"},
      {0, 1, 1, 0x1022, 0x43B5, 0x01, 0x06, TRUE, "listed ids at another device"},
      {3, 0, 1, 0x1022, 0x43B5, 0x01, 0x06, FALSE, "listed ids at 0.1 of another bus"},
      {3, 0, 0, 0x144D, 0xA808, 0x01, 0x08, TRUE, "add-on NVMe"},
      {5, 0, 0, 0x1B21, 0x0612, 0x01, 0x06, TRUE, "add-on SATA"},
      {3, 0, 0, 0x144D, 0xA808, 0x01, 0x01, FALSE, "IDE"},
      {3, 0, 0, 0x144D, 0xA808, 0x01, 0x04, FALSE, "RAID"},
      {2, 0, 0, 0x10EC, 0x8168, 0x02, 0x00, FALSE, "network"},
      {2, 0, 0, 0x10EC, 0x8168, 0x02, 0x06, FALSE, "subclass 06 of another class"},
  };
  // Both vectors get their full size up front because the protocol database keeps pointers to
  // their elements. Growing them inside the loop could move the elements and leave those pointers
  // dangling.
  std::vector<FakePciIo> fakes(std::size(cases));
  std::vector<PciPath> paths(std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    chipset::AddPciFunction(c.Bus, c.Device, c.Function, c.Vendor, c.DeviceId);
    chipset::SetPciConfig(c.Bus, c.Device, c.Function, 0x0A, c.Subclass, 1);
    chipset::SetPciConfig(c.Bus, c.Device, c.Function, 0x0B, c.Class, 1);
    fakes[i].Bus = c.Bus;
    fakes[i].Device = c.Device;
    fakes[i].Function = c.Function;
    // The index makes each path unique, so a lookup by path reaches this row's handle and not one
    // left by an earlier row. Row 11 has device 11 in its path while its fake reports 3:0.0, where
    // the configuration bytes were set.
    paths[i] = MakePciPath(static_cast<UINT8>(i), 0);  // the path need not tell the location
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(bs->InstallProtocolInterface(&handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, &paths[i]),
              EFI_SUCCESS);
    ASSERT_EQ(bs->InstallProtocolInterface(&handle, &gEfiPciIoProtocolGuid, EFI_NATIVE_INTERFACE, &fakes[i]),
              EFI_SUCCESS);
    // Asked at once: later cases may reuse the location.
    EXPECT_EQ(IsNonChipsetStorageController(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&paths[i])), c.NonChipset)
        << c.Name;
  }
}

TEST_F(StorageControllers, ADiskBelowTheControllerFindsIt) {
  chipset::AddPciFunction(4, 0, 0, 0x1B21, 0x0612);
  chipset::SetPciConfig(4, 0, 0, 0x0A, 0x06, 1);
  chipset::SetPciConfig(4, 0, 0, 0x0B, 0x01, 1);
  FakePciIo pciIo;
  pciIo.Bus = 4;
  PciPath controller = MakePciPath(1, 0);
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, &controller),
            EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &gEfiPciIoProtocolGuid, EFI_NATIVE_INTERFACE, &pciIo), EFI_SUCCESS);
  // This path is never installed. Its first two nodes equal the controller's, so the routine has
  // to find the handle whose path matches the beginning of this one and take PciIo from there.
  SataChildPath disk{};
  disk.Root = controller.Root;
  disk.Pci = controller.Pci;
  disk.Sata = {{MESSAGING_DEVICE_PATH, MSG_SATA_DP, {10, 0}}, 2, 0xFFFF, 0};
  disk.End = controller.End;
  EXPECT_TRUE(IsNonChipsetStorageController(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&disk)));

  // Without a location nothing is read.
  pciIo.LocationStatus = EFI_DEVICE_ERROR;
  // The configuration bytes at 4:0.0 still say SATA, so FALSE can only come from the failed
  // GetLocation.
  EXPECT_FALSE(IsNonChipsetStorageController(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&disk)));
}

TEST_F(StorageControllers, APathWithoutPciIoIsNoController) {
  PciPath path = MakePciPath(7, 3);
  EXPECT_FALSE(IsNonChipsetStorageController(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&path)));
  EXPECT_FALSE(IsNonChipsetStorageController(nullptr));
}

// ---- signature lists ---------------------------------------------------------------------------

constexpr EFI_GUID kCertSha256 = {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};
constexpr EFI_GUID kCertX509 = {0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};
constexpr EFI_GUID kCertSha1 = {0x826CA512, 0xCF10, 0x4AC9, {0xB1, 0x87, 0xBE, 0x01, 0x49, 0x66, 0x31, 0xBD}};

// Builds one list whose header carries exactly the numbers given, sensible or not, with filler
// after it. The buffer is never shorter than the 28-byte header, so listSize 0 still gives a whole
// header with 0 in its size field.
std::vector<UINT8> List(const EFI_GUID& type, UINT32 listSize, UINT32 headerSize, UINT32 signatureSize) {
  SignatureListHeader header{type, listSize, headerSize, signatureSize};
  std::vector<UINT8> bytes(listSize < sizeof(header) ? sizeof(header) : listSize, 0x5A);
  std::memcpy(bytes.data(), &header, sizeof(header));
  return bytes;
}

std::vector<UINT8> operator+(std::vector<UINT8> a, const std::vector<UINT8>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<UINT8> Bytes(size_t n) { return std::vector<UINT8>(n, 0); }

std::vector<UINT8> Truncated(std::vector<UINT8> bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

// A list header that claims listSize, followed by only 48 bytes.
std::vector<UINT8> Claiming(UINT32 listSize) {
  std::vector<UINT8> bytes = List(kCertSha256, 28 + 48, 0, 48);
  std::memcpy(bytes.data() + offsetof(SignatureListHeader, SignatureListSize), &listSize, sizeof(listSize));
  return bytes;
}

TEST(SignatureLists, ListsAreCheckedAndCounted) {
  const std::vector<UINT8> threeHashes = List(kCertSha256, 28 + 3 * 48, 0, 48);
  struct Case {
    const char* Name;
    std::vector<UINT8> Buffer;
    EFI_STATUS Status;
    UINTN Count;  // kUntouched: the count is not written
  };
  constexpr UINTN kUntouched = 0xC0FFEE;
  // A list's count is the bytes after its 28-byte header divided by the signature size, rounded
  // up: 144 / 48 = 3, and 100 / 48 also gives 3. Two lists add up, 3 + 1 = 4. If no first list
  // fits the buffer, the count becomes 0. A list that fits but has bad fields leaves the count
  // unwritten, even after a good list. Once a good list was counted, a remainder too short for its
  // list ends the walk with success.
  const Case cases[] = {
      {"three 48-byte signatures", threeHashes, EFI_SUCCESS, 3},
      {"signature header size 4", List(kCertSha256, 28 + 3 * 48, 4, 48), EFI_SECURITY_VIOLATION, kUntouched},
      {"size 0", {}, EFI_SECURITY_VIOLATION, 0},
      {"ten trailing bytes", threeHashes + Bytes(10), EFI_SUCCESS, 3},
      {"two lists", threeHashes + List(kCertX509, 28 + 16 + 700, 0, 16 + 700), EFI_SUCCESS, 4},
      {"a partial last signature counts", List(kCertSha256, 28 + 100, 0, 48), EFI_SUCCESS, 3},
      {"a type that is not accepted", List(kCertSha1, 28 + 2 * 36, 0, 36), EFI_SECURITY_VIOLATION, kUntouched},
      {"list size 44", List(kCertSha256, 44, 0, 16), EFI_SECURITY_VIOLATION, kUntouched},
      {"smallest list size", List(kCertSha256, 45, 0, 17), EFI_SUCCESS, 1},
      {"signature size 0", List(kCertSha256, 28 + 48, 0, 0), EFI_SECURITY_VIOLATION, kUntouched},
      {"list size 0", List(kCertSha256, 0, 0, 48) + Bytes(48), EFI_SECURITY_VIOLATION, kUntouched},
      {"first list longer than the buffer", Truncated(threeHashes, threeHashes.size() - 1), EFI_SECURITY_VIOLATION, 0},
      {"list claiming more than the limit", Claiming(0x20001), EFI_SECURITY_VIOLATION, 0},
      {"shorter than a list header", Bytes(27), EFI_SECURITY_VIOLATION, 0},
      {"a bad list after a good one", threeHashes + List(kCertSha256, 28 + 48, 0, 0), EFI_SECURITY_VIOLATION,
       kUntouched},
      {"a second list that does not fit", threeHashes + Truncated(threeHashes, 40), EFI_SUCCESS, 3},
      {"a list that claims more after a good one", threeHashes + Claiming(0x20000), EFI_SUCCESS, 3},
      {"zero bytes the size of a header after a good one", threeHashes + Bytes(28), EFI_SECURITY_VIOLATION, kUntouched},
  };
  for (const Case& c : cases) {
    // At an odd address: variable data carries no alignment.
    std::vector<UINT8> shifted = Bytes(1) + c.Buffer;
    UINTN count = kUntouched;
    EXPECT_EQ(ValidateSignatureLists(shifted.data() + 1, c.Buffer.size(), &count), c.Status) << c.Name;
    EXPECT_EQ(count, c.Count) << c.Name;
  }
}

TEST(SignatureLists, RefusedBuffers) {
  UINTN count = 7;
  EXPECT_EQ(ValidateSignatureLists(nullptr, 100, &count), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(count, 7u);
  // The list itself has the largest allowed size and the extra byte makes the buffer 0x20001 long,
  // so the refusal comes from the buffer's length. The same bytes with size 0x20000 are accepted
  // below.
  std::vector<UINT8> big = List(kCertSha256, 0x20000, 0, 48) + Bytes(1);
  EXPECT_EQ(ValidateSignatureLists(big.data(), big.size(), &count), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(count, 7u);
  // The largest buffer is one list of the largest size.
  EXPECT_EQ(ValidateSignatureLists(big.data(), 0x20000, &count), EFI_SUCCESS);
  // 0x20000 - 28 is 131044 bytes, that is 2730 whole signatures and 4 bytes over. Adding 47 before
  // the division rounds up and gives 2731.
  EXPECT_EQ(count, (0x20000u - 28 + 47) / 48);
  // The count is optional.
  EXPECT_EQ(ValidateSignatureLists(big.data(), 0x20000, nullptr), EFI_SUCCESS);
}

// Lists made by efitools from certificates made by openssl.
class ToolMadeLists : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before anything is created. GTEST_SKIP returns from SetUp with dir_ still empty,
    // which tells TearDown that there is nothing to remove.
    if (std::system("command -v cert-to-efi-sig-list >/dev/null 2>&1") != 0 ||
        std::system("command -v openssl >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "efitools (cert-to-efi-sig-list) and openssl are needed for lists made by tools";
    }
    char pattern[] = "/tmp/fwsetup-esl-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // A self-signed certificate turned into a signature list; the list's bytes.
  std::vector<UINT8> CertificateList(const std::string& name) {
    std::string pem = dir_ + "/" + name + ".pem";
    std::string esl = dir_ + "/" + name + ".esl";
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir_ + "/" + name +
                       ".key' -subj /CN=" + name + " -days 1 -out '" + pem + "' >/dev/null 2>&1";
    // EXPECT and not ASSERT, since ASSERT works only in functions that return void. After a failed
    // tool the list file may be missing and the result empty.
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    std::string convert =
        "cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 '" + pem + "' '" + esl + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(convert.c_str()), 0) << convert;
    std::ifstream in(esl, std::ios::binary);
    return std::vector<UINT8>(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(ToolMadeLists, CertificateListsAreAccepted) {
  std::vector<UINT8> one = CertificateList("db1");
  ASSERT_GT(one.size(), kSignatureListHeaderSize);
  UINTN count = 0;
  EXPECT_EQ(ValidateSignatureLists(one.data(), one.size(), &count), EFI_SUCCESS);
  EXPECT_EQ(count, 1u);

  std::vector<UINT8> two = one + CertificateList("db2");
  EXPECT_EQ(ValidateSignatureLists(two.data(), two.size(), &count), EFI_SUCCESS);
  EXPECT_EQ(count, 2u);
}

// ---- before the setup resets -------------------------------------------------------------------

using BeforeSetupReset = RunningPlatform;

// The expected command block is zero except for three bytes. It is compared whole, so a stray
// value in one of the other 46 bytes fails too.
const std::array<uint8_t, 49> kSspDisableBlock = [] {
  std::array<uint8_t, 49> block{};
  block[12] = 0x90;
  block[14] = 0x06;
  block[23] = 0xEF;
  return block;
}();

TEST_F(BeforeSetupReset, SspDisableGoesToFlaggedDisksOnly) {
  // Two bits of the third value decide: bit 1 must be set and bit 2 clear. 0x02 is sent, 0x06 is
  // skipped because of bit 2, and 0xFFFB, which lacks only bit 2, is sent.
  fake::StorageDeviceList first({
      {0, 0x40, 0x02},       // 0: supported, not off: sent
      {1, 0x40, 0x06},       // 1: already off
      {2, 0x40, 0x00},       // 2: not supported
      {0xFFFF, 0x40, 0x02},  // 3: no device
      {4, 0x00, 0x02},       // 4: not present
      {5, 0xFF, 0xFFFB},     // 5: every other bit set: sent
  });
  fake::StorageDeviceList second({{0, 0x40, 0x02}});
  // Installed between the two filled lists, so that an empty list is seen not to end the walk.
  fake::StorageDeviceList empty({});
  ASSERT_EQ(first.Install(bs), EFI_SUCCESS);
  ASSERT_EQ(empty.Install(bs), EFI_SUCCESS);
  ASSERT_EQ(second.Install(bs), EFI_SUCCESS);

  EXPECT_EQ(SendAtaSspDisable(), 0u);

  ASSERT_EQ(first.Blocks().size(), 2u);
  EXPECT_EQ(first.Blocks()[0].Device, 0u);
  EXPECT_EQ(first.Blocks()[1].Device, 5u);
  ASSERT_EQ(second.Blocks().size(), 1u);
  for (const auto& received : first.Blocks()) EXPECT_EQ(received.Block, kSspDisableBlock);
  EXPECT_EQ(second.Blocks()[0].Block, kSspDisableBlock);
  EXPECT_TRUE(empty.Blocks().empty());
}

TEST_F(BeforeSetupReset, NoDeviceListSendsNothing) { EXPECT_EQ(SendAtaSspDisable(), 0u); }

TEST_F(BeforeSetupReset, CmosFlagBit1IsCleared) {
  struct {
    UINT8 Before, After;
  } const cases[] = {{0xFF, 0xFD}, {0x02, 0x00}, {0x00, 0x00}, {0x5D, 0x5D}};
  for (const auto& c : cases) {
    chipset::SetCmos(0x84, c.Before);
    // 0x84 without its top bit is 0x04, so an access that went to the lower bank would land there.
    // 0xFF has bit 1 set, which makes such a stray clear visible.
    chipset::SetCmos(0x04, 0xFF);  // the lower bank's byte of the same index
    chipset::SetCmos(0x85, 0xFF);
    EXPECT_EQ(ClearCmosFlag84Bit1(), 0u);
    EXPECT_EQ(chipset::Cmos(0x84), c.After) << int(c.Before);
    EXPECT_EQ(chipset::Cmos(0x04), 0xFF);
    EXPECT_EQ(chipset::Cmos(0x85), 0xFF);
  }
}

// The hook runs both members: the flag is cleared and the flagged disk gets its command.
TEST_F(BeforeSetupReset, TheHookRunsBothMembers) {
  fake::StorageDeviceList disks({{0, 0x40, 0x02}, {1, 0x40, 0x06}});
  ASSERT_EQ(disks.Install(bs), EFI_SUCCESS);
  // 0x07 & 0xFD = 0x05: bits 0 and 2 show that only bit 1 was cleared.
  chipset::SetCmos(0x84, 0x07);
  CallHookChain(HOOK_BEFORE_SETUP_RESET, nullptr);
  EXPECT_EQ(chipset::Cmos(0x84), 0x05);
  ASSERT_EQ(disks.Blocks().size(), 1u);
  EXPECT_EQ(disks.Blocks()[0].Device, 0u);
  EXPECT_EQ(disks.Blocks()[0].Block, kSspDisableBlock);
}

}  // namespace
