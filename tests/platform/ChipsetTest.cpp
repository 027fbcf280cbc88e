/*
 * Drives the emulated chipset through the firmware's own access functions, such as IoRead8,
 * MmioRead32, AsmReadMsr64 and AsmCpuid, and compares the answers with values planted through the
 * hosted::chipset calls. A planted value or handler lives in the running platform, so a test has
 * to plant it after PlatformStart and before the access that should see it. Results are observed
 * in four ways: by reading back, through the chipset's access log, through the event log, and by
 * how RunBoot says the boot ended.
 */
#include "platform/chipset/Chipset.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Hal.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"

namespace {

namespace chipset = hosted::chipset;

// Gives each test a freshly started platform with default options. A test that needs another
// power-on calls PlatformStart again without stopping first.
class ChipsetTest : public ::testing::Test {
 protected:
  void SetUp() override { hosted::PlatformStart(hosted::PlatformOptions{}); }
  void TearDown() override { hosted::PlatformStop(); }
};

// The comparison adds 0 or 1 for a line, so a line that holds the needle twice still counts once.
size_t CountLines(const std::string& needle) {
  size_t n = 0;
  for (const std::string& line : hosted::EventLog::Lines()) n += line.find(needle) != std::string::npos;
  return n;
}

TEST_F(ChipsetTest, UnmappedReadsGiveAllOnesOrZero) {
  // The registers start at 1 so that a zero afterwards proves the call wrote them.
  UINT32 eax = 1, ebx = 1, ecx = 1, edx = 1;
  AsmCpuidEx(0x80000001, 0, &eax, &ebx, &ecx, &edx);
  // The accesses run while this table is being initialised; the loop below only compares. The
  // cpuid row ORs the four registers, so one stray bit in any of them fails it.
  struct Case {
    const char* what;
    uint64_t got;
    uint64_t expected;
  } cases[] = {
      {"port 8", IoRead8(0x62), 0xFF},
      {"port 16", IoRead16(0x400), 0xFFFF},
      {"port 32", IoRead32(0x404), 0xFFFFFFFF},
      {"mmio 8", MmioRead8(0xFEC30000), 0xFF},
      {"mmio 32", MmioRead32(0xFEC30000), 0xFFFFFFFF},
      {"mmio 64", MmioRead64(0xFED00000), ~0ULL},
      {"pci absent", MmioRead32(PciExpressAddress(0, 3, 0, 0)), 0xFFFFFFFF},
      {"msr", AsmReadMsr64(0xC0010010), 0},
      {"cpuid", uint64_t(eax) | ebx | ecx | edx, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST_F(ChipsetTest, BoardValuesAndHandlers) {
  chipset::SetPort(0x62, 0x1C);
  // A four-byte register is stored low byte first: D4, C3, B2, A1 at 0x500 to 0x503. A 16-bit read
  // at 0x502 therefore gives 0xA1B2, and one at 0x503 takes A1 as its low byte.
  chipset::SetPort(0x500, 0xA1B2C3D4, 4);
  chipset::SetMmio(0xFEC30008, 0x11223344, 4);
  chipset::SetMsr(0x250, 0x0606060606060606ULL);
  uint64_t lastWrite = 0;
  // The read handler gets the absolute port, not an offset into the range, and its result is cut
  // to the access width: an 8-bit read of 0x602 computes 0x703 and returns 0x03.
  chipset::MapPorts(
      0x600, 4, [](uint64_t port, unsigned width) { return 0x100 + port + width; },
      [&](uint64_t port, unsigned width, uint64_t value) { lastWrite = value; });
  chipset::MapMmio(
      0xFEC40000, 0x1000, [](uint64_t address, unsigned) { return address & 0xFFFF; }, nullptr);

  EXPECT_EQ(IoRead8(0x62), 0x1C);
  EXPECT_EQ(IoRead32(0x500), 0xA1B2C3D4u);
  EXPECT_EQ(IoRead16(0x502), 0xA1B2u);
  EXPECT_EQ(IoRead16(0x503), 0xFFA1u);  // the byte past the register is unmapped
  EXPECT_EQ(MmioRead32(0xFEC30008), 0x11223344u);
  EXPECT_EQ(MmioRead8(0xFEC30009), 0x33u);
  EXPECT_EQ(AsmReadMsr64(0x250), 0x0606060606060606ULL);
  EXPECT_EQ(IoRead8(0x602), (0x100 + 0x602 + 1) & 0xFF);
  EXPECT_EQ(MmioRead16(0xFEC40010), 0x0010u);

  // Writes change mapped values and reach handlers; elsewhere they are only logged.
  IoWrite8(0x62, 0x20);
  // 0x603 is the last of the four mapped ports. The two-byte write runs past the range, yet the
  // handler must receive the value whole.
  IoWrite16(0x603, 0xBEEF);
  MmioWrite32(0xFEC30008, 0xCAFEF00D);
  AsmWriteMsr64(0x250, 0x1E);
  // MSR 0x251 was never set up, so the write must not create it: it still reads 0 below. The MMIO
  // write to 0xFEE00000 checks the same for memory.
  AsmWriteMsr64(0x251, 0x1E);
  MmioWrite8(0xFEE00000, 0x12);
  EXPECT_EQ(IoRead8(0x62), 0x20);
  EXPECT_EQ(lastWrite, 0xBEEFu);
  EXPECT_EQ(MmioRead32(0xFEC30008), 0xCAFEF00Du);
  EXPECT_EQ(AsmReadMsr64(0x250), 0x1Eu);
  EXPECT_EQ(AsmReadMsr64(0x251), 0u);
  EXPECT_EQ(MmioRead8(0xFEE00000), 0xFFu);
}

TEST_F(ChipsetTest, CpuidLeavesAndSubLeaves) {
  chipset::SetCpuid(0x80000001, {0x00A20F10, 0, 0x00000001, 0x2FD3FBFF});
  // Values set without a sub-leaf answer for sub-leaves that have no entry of their own. Leaf 7
  // sub-leaf 2 thus falls back to {1, 1, 1, 1}, while sub-leaf 1 gives its own 2s.
  chipset::SetCpuid(7, {1, 1, 1, 1});
  chipset::SetCpuid(7, 1, {2, 2, 2, 2});
  struct Case {
    uint32_t leaf, subLeaf;
    bool ex;
    uint32_t eax, edx;
  } cases[] = {
      {0x80000001, 0, false, 0x00A20F10, 0x2FD3FBFF},
      {0x80000001, 5, true, 0x00A20F10, 0x2FD3FBFF},
      {7, 0, false, 1, 1},
      {7, 0, true, 1, 1},
      {7, 1, true, 2, 2},
      {7, 2, true, 1, 1},
      {0x80000008, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.leaf << "/" << c.subLeaf);
    // The seeds make a register left unwritten visible, which matters for the unknown leaf
    // 0x80000008, where both must become 0. EBX and ECX are passed as null because a caller may
    // leave out registers it does not want.
    UINT32 eax = 0xDEAD, edx = 0xDEAD;
    UINT32 index = c.ex ? AsmCpuidEx(c.leaf, c.subLeaf, &eax, nullptr, nullptr, &edx)
                        : AsmCpuid(c.leaf, &eax, nullptr, nullptr, &edx);
    EXPECT_EQ(index, c.leaf);
    EXPECT_EQ(eax, c.eax);
    EXPECT_EQ(edx, c.edx);
  }
}

TEST_F(ChipsetTest, PciConfigurationThroughEcam) {
  // The vendor fills the low half of register 0 and the device the high half, so 0x1022 and 0x790E
  // read as 0x790E1022.
  chipset::AddPciFunction(0, 0x14, 3, 0x1022, 0x790E);
  chipset::SetPciConfig(0, 0x14, 3, 0x08, 0x06010051, 4);
  chipset::AddPciFunction(2, 0, 0, 0x144D, 0xA808);

  EXPECT_EQ(MmioRead32(PciExpressAddress(0, 0x14, 3, 0)), 0x790E1022u);
  EXPECT_EQ(MmioRead16(PciExpressAddress(0, 0x14, 3, 2)), 0x790Eu);
  EXPECT_EQ(MmioRead8(PciExpressAddress(0, 0x14, 3, 0x0B)), 0x06u);
  EXPECT_EQ(MmioRead32(PciExpressAddress(2, 0, 0, 0)), 0xA808144Du);
  EXPECT_EQ(MmioRead32(PciExpressAddress(0, 0x14, 2, 0)), 0xFFFFFFFFu);  // another function
  EXPECT_EQ(MmioRead32(PciExpressAddress(1, 0, 0, 0)), 0xFFFFFFFFu);     // another bus

  MmioWrite32(PciExpressAddress(0, 0x14, 3, 0x40), 0x12345678);
  // Bus 1 has no function here, so this write must vanish instead of creating one; PciConfig gives
  // all ones for it below.
  MmioWrite32(PciExpressAddress(1, 0, 0, 0x40), 0x12345678);
  EXPECT_EQ(chipset::PciConfig(0, 0x14, 3, 0x40, 4), 0x12345678u);
  EXPECT_EQ(MmioRead16(PciExpressAddress(0, 0x14, 3, 0x42)), 0x1234u);
  EXPECT_EQ(chipset::PciConfig(1, 0, 0, 0x40, 4), 0xFFFFFFFFu);

  unsigned seenReg = 0;
  // The handler is given the register offset within the function, without the ECAM base or the
  // bus, device and function bits. 0x100 lies past the first 256 bytes, so the extended range is
  // covered as well.
  chipset::MapPciFunction(
      0, 0x18, 0,
      [&](uint64_t reg, unsigned) -> uint64_t {
        seenReg = static_cast<unsigned>(reg);
        return 0x14501022;
      },
      nullptr);
  EXPECT_EQ(MmioRead32(PciExpressAddress(0, 0x18, 0, 0x100)), 0x14501022u);
  EXPECT_EQ(seenReg, 0x100u);

  const chipset::Access& last = chipset::AccessLog().back();
  EXPECT_EQ(last.space, chipset::Space::Pci);
  EXPECT_FALSE(last.write);
  // A logged PCI address packs bus, device, function and register and leaves out the ECAM base:
  // 0x18 << 15 is 0xC0000, which with register 0x100 makes 0xC0100.
  EXPECT_EQ(last.address, (0u << 20) | (0x18u << 15) | (0u << 12) | 0x100u);
  EXPECT_EQ(last.width, 4u);
}

TEST_F(ChipsetTest, CmosBanks) {
  struct Case {
    uint16_t indexPort, dataPort;
    uint8_t index;
    uint8_t offset;  // byte reached
  } cases[] = {
      {0x70, 0x71, 0x0E, 0x0E},
      {0x70, 0x71, 0x8F, 0x0F},  // bit 7 masks NMI and is not part of the index
      {0x72, 0x73, 0x84, 0x84},
      {0x72, 0x73, 0x10, 0x90},  // the upper bank is always bytes 0x80-0xFF
  };
  uint8_t value = 0x40;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.indexPort << " " << int(c.index));
    IoWrite8(c.indexPort, c.index);
    // The value rises before each write, giving 0x41 to 0x44, so a byte left by an earlier row
    // cannot satisfy a later one.
    IoWrite8(c.dataPort, ++value);
    EXPECT_EQ(chipset::Cmos(c.offset), value);
    // The index is selected again before the read, so the test does not depend on the selection
    // outliving a data access.
    IoWrite8(c.indexPort, c.index);
    EXPECT_EQ(IoRead8(c.dataPort), value);
  }
  // These are the counterparts of bytes 0x0E and 0x84 in the other bank. Were the banks aliased,
  // they would hold 0x41 and 0x43.
  EXPECT_EQ(chipset::Cmos(0x8E), 0);  // the banks do not overlap
  EXPECT_EQ(chipset::Cmos(0x04), 0);

  // Clearing bit 1 of byte 0x84 as the setup does before a reset.
  chipset::SetCmos(0x84, 0x07);
  IoWrite8(0x72, 0x84);
  uint8_t flags = IoRead8(0x73);
  IoWrite8(0x72, 0x84);
  IoWrite8(0x73, flags & ~0x02);
  EXPECT_EQ(chipset::Cmos(0x84), 0x05);
}

TEST_F(ChipsetTest, CmosImageSurvivesSaveAndLoad) {
  // mkdtemp replaces the X characters in place, so this must be a writable array; afterwards it
  // holds the directory's real name.
  char pattern[] = "/tmp/fwsetup-cmos-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/cmos.bin";
  EXPECT_FALSE(chipset::LoadCmos(path));
  // 7 is odd, so i * 7 modulo 256 gives 256 different bytes and a shifted or swapped image cannot
  // pass. Byte 0x84 becomes 0x9C, which makes the 0 read after the restart meaningful.
  for (int i = 0; i < 256; ++i) chipset::SetCmos(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7));
  ASSERT_TRUE(chipset::SaveCmos(path));
  auto saved = chipset::CmosImage();

  hosted::PlatformStart(hosted::PlatformOptions{});  // power-on: CMOS forgotten until loaded
  EXPECT_EQ(chipset::Cmos(0x84), 0);
  ASSERT_TRUE(chipset::LoadCmos(path));
  EXPECT_EQ(chipset::CmosImage(), saved);

  // A file of the wrong length must be refused before a byte is taken from it. Byte 1 would turn
  // from 0xAA back to 7 if the 100 bytes were loaded in part.
  std::filesystem::resize_file(path, 100);
  chipset::SetCmos(1, 0xAA);
  EXPECT_FALSE(chipset::LoadCmos(path));
  EXPECT_EQ(chipset::Cmos(1), 0xAA);
  std::filesystem::remove_all(pattern);
}

TEST_F(ChipsetTest, PortWritesAreEvents) {
  IoWrite8(0x80, 0x55);
  IoWrite16(0x80, 0x1234);
  EXPECT_EQ(CountLines("\"kind\": \"port.write\", \"port\": \"0x80\", \"value\": \"0x55\", \"width\": 1"), 1u);
  EXPECT_EQ(CountLines("\"kind\": \"port.write\", \"port\": \"0x80\", \"value\": \"0x1234\", \"width\": 2"), 1u);
  // Stops the test before back() could be called on an empty log.
  ASSERT_GE(chipset::AccessLog().size(), 2u);
  const chipset::Access& last = chipset::AccessLog().back();
  EXPECT_EQ(last.space, chipset::Space::Io);
  EXPECT_TRUE(last.write);
  EXPECT_EQ(last.address, 0x80u);
  EXPECT_EQ(last.value, 0x1234u);
  chipset::ClearAccessLog();
  EXPECT_TRUE(chipset::AccessLog().empty());
}

TEST_F(ChipsetTest, ResetThroughPortCf9) {
  // In these rows a reset needs bits 1 and 2 together, and bit 3 then makes it cold: 0x0E is cold,
  // 0x06 warm, and any of the three bits alone does nothing. The type is not looked at when resets
  // is false.
  struct Case {
    uint8_t value;
    bool resets;
    EFI_RESET_TYPE type;
  } cases[] = {
      {0x0E, true, EfiResetCold},  {0x06, true, EfiResetWarm},  {0x02, false, EfiResetCold},
      {0x04, false, EfiResetCold}, {0x08, false, EfiResetCold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.value));
    // Each row gets its own power-on, so bits left in the register by the previous row cannot take
    // part in this one.
    hosted::PlatformStart(hosted::PlatformOptions{});
    bool after = false;
    // A reset leaves the callback from inside IoWrite8, so the assignment after it is not reached.
    hosted::BootEnd end = hosted::RunBoot([&] {
      IoWrite8(0xCF9, c.value);
      after = true;
    });
    if (c.resets) {
      EXPECT_FALSE(after);
      EXPECT_EQ(end.kind, hosted::BootEnd::Reset);
      EXPECT_EQ(end.resetType, c.type);
      EXPECT_EQ(end.resetStatus, EFI_SUCCESS);
      EXPECT_EQ(end.detail, "port 0xCF9");
    } else {
      EXPECT_TRUE(after);
      EXPECT_EQ(end.kind, hosted::BootEnd::Returned);
      // Bit 2 is not kept: writing 0x04 reads back as 0x00, while 0x02 and 0x08 read back
      // unchanged.
      EXPECT_EQ(IoRead8(0xCF9), c.value & ~0x04);
    }
  }
}

TEST_F(ChipsetTest, ResetControlStartsClearAndTheBoardMaySetIt) {
  // Unlike an unmapped port, which would read 0xFF, this register exists from the start.
  EXPECT_EQ(IoRead8(0xCF9), 0x00);
  chipset::SetPort(0xCF9, 0x08);
  EXPECT_EQ(IoRead8(0xCF9), 0x08);
}

TEST_F(ChipsetTest, AccessLogKeepsTheLatest) {
  // A sweep over ports rather than one port read again and again, which would be a polling loop
  // that never sees anything happen.
  for (size_t i = 0; i < chipset::kAccessLogLimit + 10; ++i) IoRead8(0x40 + i % 64);
  // The log is already full here, so this entry has to push out an old one: the size stays at the
  // limit and the newest entry is the MSR read.
  AsmReadMsr64(0x1B);
  EXPECT_EQ(chipset::AccessLog().size(), chipset::kAccessLogLimit);
  EXPECT_EQ(chipset::AccessLog().back().space, chipset::Space::Msr);
}

TEST_F(ChipsetTest, CpuPauseLetsTimePass) {
  // A loop that waits on the clock and only pauses would never end if the pause left virtual time
  // standing still.
  uint64_t before = hosted::clock::Now();
  CpuPause();
  EXPECT_GT(hosted::clock::Now(), before);
}

}  // namespace
