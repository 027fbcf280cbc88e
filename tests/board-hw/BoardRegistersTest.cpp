// What the board pages read through the HAL and the PCI root bridge: CPUID, PCI configuration
// space at the board's PCI Express base, the SMN index/data pair, the memory controller's channel
// banks and its additional-data window, and the GPIO bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Hal.h"
#include "tests/board-hw/BoardHwFixture.h"
#include "uefi/Protocol/PciRootBridgeIo.h"

namespace {

class BoardRegisters : public boardhw::BoardBoot {};

std::string Brand() {
  char text[49] = {};
  for (UINT32 leaf = 0; leaf < 3; ++leaf) {
    UINT32 r[4];
    AsmCpuid(0x80000002 + leaf, &r[0], &r[1], &r[2], &r[3]);
    std::memcpy(text + 16 * leaf, r, 16);
  }
  return text;
}

TEST_F(BoardRegisters, CpuidGivesARecognisedSignatureAndTheBrand) {
  struct Case {
    const char* description;
    UINT32 eax, package;
    const char* brand;
  } cases[] = {
      {"demo", 0x00660F01, 2, "FWSIM Eight-Core Desktop Processor 3.60 GHz"},
      {R"({"base": "demo", "cpu": {"signature": "0x00870F10", "package": 2, "name": "Other"}})", 0x00870F10, 2,
       "Other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    driverboot::Stop();
    ASSERT_NE(driverboot::Start(), nullptr);
    Install(c.description);
    UINT32 eax = 0, ebx = 0;
    AsmCpuid(0x80000001, &eax, &ebx, nullptr, nullptr);
    EXPECT_EQ(eax, c.eax);
    EXPECT_EQ(eax & 0x0FFF0F00, c.eax & 0x0FFF0F00);
    EXPECT_EQ(ebx >> 28, c.package);
    AsmCpuid(0x80000000, &eax, nullptr, nullptr, nullptr);
    EXPECT_GE(eax, 0x80000004u);
    EXPECT_EQ(Brand(), c.brand);
  }
}

// The window at the base plus bus << 20 | device << 15 | function << 12 | register, and the
// root bridge's configuration cycles, read the same registers.
TEST_F(BoardRegisters, PciReadsAtTheBasePlusOffsetsAndThroughTheRootBridge) {
  Install(R"({"base": "demo", "pci": {"functions": [
      {"bus": 0, "device": 2, "function": 4, "vendorId": "0xF0E5", "deviceId": "0x0024",
       "registers": [{"offset": "0x19", "byte": 3}, {"offset": "0x40", "dword": "0x11223344"}]}]}})");
  auto* root = Locate<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>(gEfiPciRootBridgeIoProtocolGuid);
  ASSERT_NE(root, nullptr);
  auto viaRoot = [&](UINT64 bus, UINT64 device, UINT64 function, UINT64 reg, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH w) {
    UINT64 value = 0;
    EXPECT_EQ(root->Pci.Read(root, w, EfiPciAddress(bus, device, function, reg), 1, &value), EFI_SUCCESS);
    return value;
  };
  struct Case {
    unsigned bus, device, function, reg;
    unsigned width;
    UINT64 value;
  } cases[] = {
      {0, 0x11, 0, 0x0A, 1, 0x06},        // the SATA controller: AHCI sub-class
      {0, 0x11, 0, 0x0B, 1, 0x01},        // mass storage
      {0, 0x01, 2, 0x19, 1, 0x01},        // the NVMe bridge's secondary bus
      {0, 0x02, 4, 0x00, 4, 0x0024F0E5},  // the description's function
      {0, 0x02, 4, 0x19, 1, 0x03},       {0, 0x02, 4, 0x40, 4, 0x11223344},
      {0, 0x02, 4, 0x42, 2, 0x1122},     {0, 0x1F, 7, 0x00, 4, 0xFFFFFFFF},  // no function there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bus << ":" << c.device << "." << c.function << " " << c.reg);
    UINTN address = PciExpressAddress(c.bus, c.device, c.function, c.reg);
    UINT64 direct = c.width == 1 ? MmioRead8(address) : c.width == 2 ? MmioRead16(address) : MmioRead32(address);
    EXPECT_EQ(direct, c.value);
    auto w = c.width == 1 ? EfiPciWidthUint8 : c.width == 2 ? EfiPciWidthUint16 : EfiPciWidthUint32;
    EXPECT_EQ(viaRoot(c.bus, c.device, c.function, c.reg, w), c.value);
  }
  // The bridge table's offsets are these addresses: 0x14000 is 0:2.4.
  EXPECT_EQ(MmioRead8(PciExpressBaseAddress() + (0x14000 | 0x19)), 3);
  // Past the window's 64 buses nothing answers; a device past 31 is no address.
  EXPECT_EQ(viaRoot(64, 0, 0, 0, EfiPciWidthUint32), 0xFFFFFFFFu);
  UINT32 value = 0;
  EXPECT_EQ(root->Pci.Read(root, EfiPciWidthUint32, EfiPciAddress(0, 32, 0, 0), 1, &value), EFI_INVALID_PARAMETER);
  // Writes land in the same space.
  UINT8 bus = 9;
  ASSERT_EQ(root->Pci.Write(root, EfiPciWidthUint8, EfiPciAddress(0, 2, 4, 0x19), 1, &bus), EFI_SUCCESS);
  EXPECT_EQ(MmioRead8(PciExpressAddress(0, 2, 4, 0x19)), 9);
}

// Platform kind 5: channel B's registers at 0x50000, channel A's at 0x150000.
TEST_F(BoardRegisters, SmnIndexAndDataReachTheMemoryControllersRegisters) {
  Install(R"({"base": "demo", "smn": {"0x150204": "0x0A0B0C0D"}})");
  const UINTN index = PciExpressAddress(0, 0, 0, 0xB8), data = PciExpressAddress(0, 0, 0, 0xBC);
  struct Case {
    UINT32 address, value;
  } cases[] = {{0x50200, 0x11}, {0x150200, 0x11}, {0x50204, 0x12122610}, {0x150204, 0x0A0B0C0D}, {0x9990, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    MmioWrite32(index, c.address);
    EXPECT_EQ(MmioRead32(index), c.address);
    EXPECT_EQ(MmioRead32(data), c.value);
    EXPECT_EQ(MmioRead8(data), c.value & 0xFF);
  }
  MmioWrite32(index, 0x50210);
  MmioWrite32(data, 0xCAFE);
  MmioWrite32(index, 0x50204);
  MmioWrite32(index, 0x50210);
  EXPECT_EQ(MmioRead32(data), 0xCAFEu);
  EXPECT_EQ(MmioRead16(PciExpressAddress(0, 0, 0, 0)), 0xF0E5);  // the root complex's vendor
}

// Platform kind 1: the channel select of 0:18.1 chooses which channel's registers 0:18.2 shows;
// the additional-data index becomes ready at once.
TEST_F(BoardRegisters, MemoryControllerChannelsAndAdditionalData) {
  Install(R"({"base": "demo", "cpu": {"platformKind": 1},
    "pci": {"functions": [
        {"bus": 0, "device": 24, "function": 2, "channel": "A",
         "registers": [{"offset": "0x40", "dword": 1}, {"offset": "0x200", "dword": "0x0B0A0908"}]},
        {"bus": 0, "device": 24, "function": 2, "channel": "B", "registers": [{"offset": "0x48", "dword": 1}]},
        {"bus": 0, "device": 24, "function": 2, "registers": [{"offset": "0x220", "dword": "0x55"}]}],
      "odt": {"A": {"0x3041": 7}, "B": {"0x209041": 15}}}})");
  const UINTN select = 0xF80C110C, csA = 0xF80C2040, csB = 0xF80C2048, odtIndex = 0xF80C2098, odtData = 0xF80C209C;
  auto channel = [&](unsigned b) { MmioWrite32(select, (MmioRead32(select) & ~7u) | b); };
  channel(0);
  EXPECT_EQ(MmioRead32(csA), 1u);
  EXPECT_EQ(MmioRead32(csB), 0u);
  EXPECT_EQ(MmioRead32(0xF80C2200), 0x0B0A0908u);
  EXPECT_EQ(MmioRead32(0xF80C2220), 0x55u);
  MmioWrite32(odtIndex, 0x3041);
  EXPECT_NE(MmioRead32(odtIndex) & 0x80000000u, 0u);
  EXPECT_EQ(MmioRead32(odtIndex) & 0x7FFFFFFFu, 0x3041u);
  EXPECT_EQ(MmioRead32(odtData), 7u);

  channel(1);
  EXPECT_EQ(MmioRead32(csA), 0u);
  EXPECT_EQ(MmioRead32(csB), 1u);
  EXPECT_EQ(MmioRead32(0xF80C2200), 0u);
  EXPECT_EQ(MmioRead32(0xF80C2220), 0x55u);  // given for both channels
  MmioWrite32(odtIndex, 0x209041);
  EXPECT_EQ(MmioRead32(odtData), 15u);
  MmioWrite32(odtIndex, 0x3041);
  EXPECT_EQ(MmioRead32(odtData), 0u);  // channel A's value is not B's
}

TEST_F(BoardRegisters, GpioBytesReadAsDescribed) {
  Install(R"({"base": "demo", "gpio": {"0xFED8161A": "0x01"}})");
  struct Case {
    UINTN address;
    UINT8 value;
  } cases[] = {{0xFED81676, 0x81}, {0xFED8161A, 0x01}, {0xFED8173E, 0x81}, {0xFED816D2, 0x00}, {0xFED81500, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(MmioRead8(c.address), c.value);
  }
}

}  // namespace
