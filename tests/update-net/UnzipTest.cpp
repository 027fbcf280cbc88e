// The downloaded archive: its first entry inflated and checked, the copies' name, and the copies on
// the volumes of root-port USB sticks only, replacing an older longer file.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "platform/storage/Storage.h"
#include "tests/support/DriverBoot.h"
#include "tools/lib/DiskImageBuilder.h"
#include "update/net/Download.h"

namespace storage = hosted::storage;

namespace {

// Appends the low bytes of the value, least significant first, as ZIP headers store numbers: 20 in
// two bytes becomes 0x14 0x00.
void Le(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data) {
  uLongf size = compressBound(data.size()) + 64;
  std::vector<uint8_t> out(size);
  z_stream z{};
  // Negative window bits ask zlib for a bare deflate stream without its own header and checksum,
  // which is the form a ZIP entry holds.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // A single call has to finish the stream, so the output buffer is sized for the worst case
  // beforehand and trimmed to total_out afterwards.
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Describes a ZIP entry whose header can be made to disagree with its data. The defaults give a
// correct deflated entry, and each field changed spoils one thing.
struct Entry {
  std::string name = "ROM.BIN";
  std::vector<uint8_t> data;
  // Only the number in the header; it does not change how Zip packs the data, which is up to the
  // next field.
  uint16_t method = 8;
  bool stored = false;  // the data not deflated
  int crcDelta = 0;
  // Added to the true packed size in the header, while the packed bytes themselves stay whole.
  int64_t compressedDelta = 0;
  int64_t uncompressed = -1;  // -1: the data's size
};

// Writes the 30-byte local header, the name, a 4-byte extra field and the packed data. The CRC is
// taken over the unpacked data, as the format requires, before crcDelta shifts it.
std::vector<uint8_t> Zip(const Entry& e) {
  std::vector<uint8_t> packed = e.stored ? e.data : RawDeflate(e.data);
  uint32_t crc = static_cast<uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size()))) + e.crcDelta;
  std::vector<uint8_t> z = {'P', 'K', 3, 4};
  Le(&z, 20, 2), Le(&z, 0, 2), Le(&z, e.method, 2), Le(&z, 0, 4), Le(&z, crc, 4);
  Le(&z, static_cast<uint32_t>(packed.size() + e.compressedDelta), 4);
  Le(&z, static_cast<uint32_t>(e.uncompressed < 0 ? e.data.size() : e.uncompressed), 4);
  Le(&z, static_cast<uint32_t>(e.name.size()), 2), Le(&z, 4, 2);
  z.insert(z.end(), e.name.begin(), e.name.end());
  // The extra field, 4 bytes long as the header says. A reader that skipped only the name would
  // start inflating here, 4 bytes too early.
  z.insert(z.end(), {0xCA, 0xFE, 0, 0});
  z.insert(z.end(), packed.begin(), packed.end());
  z.insert(z.end(), {'P', 'K', 1, 2, 0, 0});  // the start of a central directory, never read
  return z;
}

std::vector<uint8_t> Image(size_t size) {
  std::vector<uint8_t> data(size);
  // The shift changes the pattern every 512 bytes: byte 0 is 0, but byte 512 is 0 ^ 1 = 1. Data
  // that compresses well can then still show a block that is lost or out of place.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 31) ^ (i >> 9));
  return data;
}

std::string Narrow(const CHAR16* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

class UnzipTest : public driverboot::DriverTest {
 protected:
  HttpConnection* Connection(const std::vector<uint8_t>& zip) {
    // Zeroed, so RomBuffer is null until an unzip sets it, which the failing cases below check.
    auto* c = static_cast<HttpConnection*>(AllocateZeroedBuffer(sizeof(HttpConnection)));
    c->ZipBuffer = driverboot::PoolCopy(zip.data(), zip.size());
    c->ZipSize = zip.size();
    return c;
  }
};

TEST_F(UnzipTest, TheFirstEntryInflatesOnlyWhenItsSizeAndCrcHold) {
  const std::vector<uint8_t> image = Image(200000);
  struct Case {
    const char* name;
    Entry entry;
    EFI_STATUS expected;
  };
  Entry good;
  good.data = image;
  std::vector<Case> cases = {{"a deflated entry", good, EFI_SUCCESS}};
  Entry e = good;
  // Both are changed, so the header honestly says method 0. The reader inflates the bytes
  // regardless, and they fail as a bad stream does.
  e.stored = true, e.method = 0;
  cases.push_back({"a stored entry is still inflated and fails", e, EFI_CRC_ERROR});
  e = good, e.crcDelta = 1;
  cases.push_back({"a wrong CRC", e, EFI_CRC_ERROR});
  // Only 6 bytes follow the packed data, so a size 100 too large runs 94 past the end of the
  // archive. That is caught from the sizes, hence a status other than the CRC error.
  e = good, e.compressedDelta = 100;
  cases.push_back({"compressed size past the body", e, EFI_VOLUME_CORRUPTED});
  e = good, e.compressedDelta = -100;
  cases.push_back({"compressed data cut short", e, EFI_CRC_ERROR});
  // 2 GiB, which still fits the header's 32 bits, so the size itself has to be refused.
  e = good, e.uncompressed = 1ll << 31;
  cases.push_back({"a huge uncompressed size", e, EFI_BAD_BUFFER_SIZE});
  e = good, e.uncompressed = 100;
  cases.push_back({"an uncompressed size too small", e, EFI_CRC_ERROR});
  // The CRC of no bytes is 0, so the header's CRC and size both agree with an empty result.
  // Comparing those alone would accept an image of zero bytes.
  e = good, e.data.clear(), e.uncompressed = 0, e.stored = true;
  cases.push_back({"sizes of a data descriptor (0) give no empty image", e, EFI_CRC_ERROR});
  for (const Case& c : cases) {
    HttpConnection* connection = Connection(Zip(c.entry));
    EXPECT_EQ(UnzipDownloadedRom(connection), c.expected) << c.name;
    if (c.expected == EFI_SUCCESS) {
      ASSERT_EQ(connection->RomSize, image.size());
      EXPECT_EQ(std::vector<uint8_t>(connection->RomBuffer, connection->RomBuffer + connection->RomSize), image);
      EXPECT_EQ(Narrow(connection->OutputFileName), "ROM.BIN");
      // The leading backslash places the copy in the root of the volume.
      EXPECT_EQ(Narrow(DownloadFileNameBuffer), "\\ROM.BIN");
    } else {
      EXPECT_EQ(connection->RomBuffer, nullptr) << c.name;
    }
    FreeHttpConnection(&connection);
  }
  // One byte less than a local header, so the fields at its end cannot be read.
  std::vector<uint8_t> header(29, 0);
  HttpConnection* shortOne = Connection(header);
  EXPECT_EQ(UnzipDownloadedRom(shortOne), EFI_VOLUME_CORRUPTED);
  FreeHttpConnection(&shortOne);
}

TEST_F(UnzipTest, AnEntryNameNeverSteersWhereTheCopyGoes) {
  struct Case {
    std::string entry;
    // Null stands for a name kept as it is, which spares writing out the hundred letters again.
    const char* copy;
  } cases[] = {
      {"KESTO.CAP", "KESTO.CAP"},        {"", "Download.zip"},      {std::string(300, 'A'), "Download.zip"},
      {std::string(100, 'B'), nullptr},  {"..\\x", "Download.zip"}, {"\\EFI\\BOOT\\BOOTX64.EFI", "Download.zip"},
      {"a/b.zip", "Download.zip"},       {"..", "Download.zip"},    {"x.", "Download.zip"},
      {"C:ROM", "Download.zip"},         {"a\x01", "Download.zip"}, {"wild*.cap", "Download.zip"},
      {"F\xC3\xA9.cap", "Download.zip"},
  };
  for (const Case& c : cases) {
    CHAR16 name[kZipCopyNameChars + 1] = {};
    // The name comes with its length because the bytes in an archive have no terminator. An
    // unsuitable name is replaced whole by Download.zip, not stripped: "a/b.zip" does not become
    // "b.zip".
    SafeZipEntryName(reinterpret_cast<const UINT8*>(c.entry.data()), c.entry.size(), name);
    EXPECT_EQ(Narrow(name), c.copy != nullptr ? c.copy : c.entry) << c.entry;
  }
}

// Adds four volumes to the machine: two sticks on root ports, a SATA disk and a stick behind a
// bridge. Each is backed by a host folder, so the tests can prepare and read files directly.
class UsbCopyTest : public UnzipTest {
 protected:
  void SetUp() override {
    UnzipTest::SetUp();
    EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
    storage::InstallDrivers();
    auto volume = [](const char* folder) {
      storage::Drive drive;
      drive.model = folder;
      // Set for the SATA disk too, so what keeps the copy off that disk cannot be this flag.
      drive.removable = true;
      drive.medium = std::make_shared<storage::Medium>(512, 64);
      drive.medium->Put(0, tools::HostFolderVolumeRecord(folder, folder, 1));
      std::filesystem::create_directories(storage::VolumesRoot() + "/" + folder);
      return drive;
    };
    EFI_HANDLE xhci = storage::AddPciFunction({{0, 0x14, 0}}, 0x8086, 0x1, storage::kPciClassXhci);
    storage::UsbStick one, two;
    one.port = 1, one.drive = volume("usb1");
    two.port = 2, two.drive = volume("usb2");
    storage::AttachUsb(xhci, {one, two});
    EFI_HANDLE sata = storage::AddPciFunction({{0, 0x17, 0}}, 0x8086, 0x2, storage::kPciClassAhci);
    storage::AttachSata(sata, {{0, volume("sata")}});
    // A stick behind a bridge: not on a root port.
    EFI_HANDLE bridge = storage::AddPciFunction({{0, 0x1C, 0}}, 0x8086, 0x3, storage::kPciClassBridge);
    EFI_HANDLE behind = storage::AddPciFunction({{0, 0x1C, 0}, {1, 0, 0}}, 0x8086, 0x4, storage::kPciClassXhci);
    storage::UsbStick far;
    far.drive = volume("bridged");
    storage::AttachUsb(behind, {far});
    // Connected recursively, and only after all the devices are attached, so that the drivers find
    // every volume.
    for (EFI_HANDLE h : {xhci, sata, bridge, behind}) bs->ConnectController(h, nullptr, nullptr, TRUE);
  }
  std::string Read(const char* folder, const char* file) {
    std::ifstream in(storage::VolumesRoot() + "/" + folder + "/" + file, std::ios::binary);
    // Keeps a missing file apart from an empty one, which gives "".
    if (!in) return "(none)";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(UsbCopyTest, CopiesReachRootPortSticksAndReplaceALongerFile) {
  {
    // The inner scope closes the stream, so all 500000 bytes are on disk before the copy replaces
    // them with 1000.
    std::ofstream old(storage::VolumesRoot() + "/usb2/ROM.BIN", std::ios::binary);
    old << std::string(500000, 'Z');
  }
  Entry entry;
  entry.data = Image(1000);
  HttpConnection* connection = Connection(Zip(entry));
  ASSERT_EQ(UnzipDownloadedRom(connection), EFI_SUCCESS);
  EXPECT_EQ(CopyFileToUSB(connection, TRUE), EFI_SUCCESS);
  const std::string image(entry.data.begin(), entry.data.end());
  EXPECT_EQ(Read("usb1", "ROM.BIN"), image);
  EXPECT_EQ(Read("usb2", "ROM.BIN"), image) << "the longer old file ends where the new one does";
  EXPECT_EQ(Read("sata", "ROM.BIN"), "(none)");
  EXPECT_EQ(Read("bridged", "ROM.BIN"), "(none)");
  // Not unzipped: the archive itself.
  EXPECT_EQ(CopyFileToUSB(connection, FALSE), EFI_SUCCESS);
  std::vector<uint8_t> zip = Zip(entry);
  // Building the archive again from the same entry gives the same bytes. It lands under the same
  // name and replaces the image copied before.
  EXPECT_EQ(Read("usb1", "ROM.BIN"), std::string(zip.begin(), zip.end()));
  FreeHttpConnection(&connection);
}

}  // namespace
