/*
 * Returns five named PE images, in the same order on each call. Three come from tools::PeImage
 * descriptions passed to the builder, the second being a copy of the first with one more resource.
 * The fourth is the first image built again with one header field overwritten, and the last is
 * filled in by hand.
 */
#include "fuzz/support/PeImageSeeds.h"

#include "tools/lib/PeBuilder.h"

namespace fuzzseeds {

std::vector<std::pair<std::string, tools::Bytes>> PeImageSeeds() {
  const tools::Bytes list = {0x4E, 0x3F, 0x9A, 0x5D, 0x21, 0x7C, 0x88, 0x4E, 0xB0, 0xA6, 0x19, 0xF3,
                             0xC7, 0xD2, 0x4E, 0x61, 0x18, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0xDF};
  std::vector<std::pair<std::string, tools::Bytes>> seeds;

  tools::PeImage driver;
  driver.sections.push_back({".text", tools::Bytes(32, 0xC3)});
  driver.resources.push_back({u"HII", list});
  seeds.emplace_back("driver-with-hii", tools::BuildPeImage(driver));

  tools::PeImage two = driver;
  two.resources.insert(two.resources.begin(), {u"ICON", tools::Bytes(8, 0x11), 7, 0x407});
  seeds.emplace_back("two-resource-types", tools::BuildPeImage(two));

  tools::PeImage plain;
  plain.subsystem = 10;
  plain.sections.push_back({".text", tools::Bytes(16, 0x90)});
  plain.sections.push_back({".data", tools::Bytes(8, 0x00), 0xC0000040});
  seeds.emplace_back("application-no-resources", tools::BuildPeImage(plain));

  // The resource directory moved past the end of its section.
  tools::PeLayout layout;
  tools::Bytes broken = tools::BuildPeImage(driver, &layout);
  // In a PE32+ optional header the data directories start at byte 112 and take 8 bytes each. Entry
  // 2 is the resource directory, and its size follows the 4-byte address, hence 112 + 16 + 4 =
  // 132.
  tools::PatchU32(broken, layout.optionalHeader + 112 + 2 * 8 + 4, 0x10000);
  seeds.emplace_back("resource-size-beyond-section", broken);

  // The stand-in image of the hosted build: a PE signature and nothing more.
  tools::Bytes standIn(0x80, 0);
  standIn[0] = 'M';
  standIn[1] = 'Z';
  // The 32-bit field at 0x3C holds the offset of the PE signature. Its other three bytes stay 0,
  // so it reads 0x40, where 'P' and 'E' go.
  standIn[0x3C] = 0x40;
  standIn[0x40] = 'P';
  standIn[0x41] = 'E';
  seeds.emplace_back("stand-in", standIn);
  return seeds;
}

}  // namespace fuzzseeds
