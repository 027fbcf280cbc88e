/*
 * Packs several unrelated structures into one flat input: a boot option, a key option, legacy
 * device groups and a device path, behind a five-byte header. The paths are built first and then
 * shared, often both inside the option and as the separate path, so that the two can match. The
 * last seed damages all four parts.
 */
#include "fuzz/support/LoadOptionSeeds.h"

#include "tools/lib/LoadOptionBuilder.h"

namespace fuzzseeds {
namespace {

using tools::Bytes;
namespace dp = tools::dp;

// The length word counts itself: three entries give 2 + 2 * 3 = 8, and the whole group takes 12
// bytes with its type.
Bytes Group(uint32_t type, std::initializer_list<uint16_t> entries) {
  Bytes bytes;
  tools::PutU32(bytes, type);
  tools::PutU16(bytes, static_cast<uint16_t>(2 + 2 * entries.size()));
  for (uint16_t e : entries) tools::PutU16(bytes, e);
  return bytes;
}

// Flags, the three lengths, then the option, the key option, the groups and the device path.
Bytes Input(uint8_t flags, const Bytes& option, const Bytes& key, const Bytes& groups, const Bytes& path) {
  // The option's length has two bytes, the key's and the groups' one each, so those two must stay
  // under 256 bytes. The path has no length: it is whatever remains, and so must come last.
  Bytes input = {flags};
  tools::PutU16(input, static_cast<uint16_t>(option.size()));
  input.push_back(static_cast<uint8_t>(key.size()));
  input.push_back(static_cast<uint8_t>(groups.size()));
  tools::PutBytes(input, option);
  tools::PutBytes(input, key);
  tools::PutBytes(input, groups);
  tools::PutBytes(input, path);
  return input;
}

}  // namespace

std::vector<std::pair<std::string, Bytes>> LoadOptionSeeds() {
  const std::array<uint8_t, 16> signature = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Bytes sata = dp::Path({dp::Pci(0x1F, 2), dp::Sata(0, 0xFFFF, 0)});
  const Bytes file = dp::Path({dp::Pci(0x1F, 2), dp::Sata(0, 0xFFFF, 0), dp::HardDrive(1, 2048, 4096, signature),
                               dp::File(u"\\EFI\\OS\\LOADER.EFI")});
  // Leaves out the controller and disk nodes; the partition signature, the same as in the full
  // path, is what ties it to a disk.
  const Bytes shortForm = dp::Path({dp::HardDrive(1, 2048, 4096, signature), dp::File(u"\\EFI\\OS\\LOADER.EFI")});
  const Bytes usbClass = dp::Path({dp::UsbClass(0xFFFF, 0xFFFF, 8, 0xFF, 0xFF)});
  const Bytes usbWwid = dp::Path({dp::UsbWwid(0, 0x1234, 0x5678, u"SER1")});
  const Bytes legacy = Bytes(dp::Path({dp::Bbs(2)}));
  const Bytes twoPaths = tools::LoadOption(1, u"Disk 1", [&] {
    Bytes list = legacy;
    tools::PutBytes(list, sata);
    return list;
  }());
  const Bytes key = tools::KeyOption(3u << 8, 0, 1, {{0x0C, 0}});
  const Bytes groups = [&] {
    Bytes g = Group(2, {0, 0xFF01, 2});
    tools::PutBytes(g, Group(5, {3}));
    return g;
  }();
  const Bytes locations = dp::Path({dp::Pci(0x14, 0), dp::Usb(3, 0), dp::LogicalUnit(1), dp::Mac({0, 1, 2, 3, 4, 5}, 1),
                                    dp::Ipv4(80), dp::Atapi(1, 0, 0)});
  Bytes broken = tools::LoadOption(1, u"Broken", sata);
  // Byte 4 follows the 32-bit attributes and is the low byte of the path list length, which now
  // claims at least 255 bytes, more than the whole option has.
  broken[4] = 0xFF;

  // In the broken seed the group's length of 3 covers its own two bytes and half an entry, and the
  // path node's length of 3 is shorter than its four-byte header.
  return {
      {"file", Input(0x02, tools::LoadOption(1, u"OS", file, {'a', 0}), key, groups, sata)},
      {"short-form", Input(0x06, tools::LoadOption(1, u"Short", shortForm), key, groups, shortForm)},
      {"usb-class", Input(0x02, tools::LoadOption(1, u"USB", usbClass), key, groups, usbClass)},
      {"usb-wwid", Input(0x0A, tools::LoadOption(1, u"WWID", usbWwid), key, groups, usbWwid)},
      {"legacy-two-paths", Input(0x02, twoPaths, key, groups, locations)},
      {"single-boot-flow", Input(0x01, tools::LoadOption(1, u"OS", file), key, groups, file)},
      {"broken-length", Input(0x02, broken, Bytes(9, 0), Bytes{2, 0, 0, 0, 3, 0}, Bytes{1, 1, 3, 0})},
  };
}

}  // namespace fuzzseeds
