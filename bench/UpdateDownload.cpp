// The update's download as the internet update makes it: Download_File of a zipped firmware-like
// image from the test network's HTTP peer (tools/lib/TestNetwork.h) over the stack's own HTTP client
// on one kept-alive connection, inflated and CRC-checked, over growing sizes up to 32 MiB to show
// that it stays linear (the body grows by doubling). It needs the rights to make network
// namespaces (root); without them it is skipped with the reason.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "platform/Platform.h"
#include "platform/net/Net.h"
#include "platform/storage/Storage.h"
#include "tools/lib/TestNetwork.h"
#include "update/net/Download.h"
#include "update/net/HttpClient.h"

namespace {

// One network, one platform boot and one HTTP connection are made on first use and shared by every
// size. Each run of the benchmark builds an image, writes it zipped into the peer's web folder,
// and then times downloads of it over that connection. A set-up that fails leaves its network
// pointer null and its reason in the error text, which turns each run into a skip. At exit the
// platform is stopped before the network is deleted.
constexpr uint32_t kStation = 0x0A4D003C;  // 10.77.0.60
constexpr EFI_GUID kAgentGuid = {0x5d2a9e13, 0x7c40, 0x4b8f, {0x8e, 0x21, 0x6f, 0x3a, 0x19, 0xd4, 0x02, 0xbb}};

EFI_IPv4_ADDRESS Ip(uint32_t a) {
  return EFI_IPv4_ADDRESS{
      {static_cast<UINT8>(a >> 24), static_cast<UINT8>(a >> 16), static_cast<UINT8>(a >> 8), static_cast<UINT8>(a)}};
}

// Fills the image with runs of 64 to 319 bytes (64 plus the top byte of the generator's state),
// the last one cut at the end. The seed is fixed, so a given size yields the same bytes in each
// run.
std::vector<uint8_t> FirmwareLike(size_t size) {
  std::vector<uint8_t> out(size);
  uint32_t state = 0x2468ACE1;
  for (size_t i = 0; i < size;) {
    state = state * 1103515245u + 12345u;
    size_t run = 64 + (state >> 24);
    uint8_t value = (state >> 16) & 1 ? 0xFF : static_cast<uint8_t>(state >> 8);
    // Bit 17 chooses between a run of one value and a ramp that follows the position: at i = 37
    // the ramp gives 259, stored as 3.
    for (size_t k = 0; k < run && i < size; ++k, ++i) out[i] = (state >> 17) & 1 ? value : static_cast<uint8_t>(i * 7);
  }
  return out;
}

// Builds a local file header, the name and the deflated data, with no central directory after
// them, so a reader has to work from the local header.
std::vector<uint8_t> ZipOf(const std::vector<uint8_t>& data) {
  // Sized for the worst case, so that the single deflate call below can finish without more output
  // space.
  std::vector<uint8_t> packed(compressBound(data.size()) + 64);
  z_stream z{};
  // Negative window bits make zlib write a raw deflate stream without its own header and checksum,
  // which is the form a zip entry holds.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  auto le = [](std::vector<uint8_t>* out, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  std::vector<uint8_t> zip = {'P', 'K', 3, 4};
  le(&zip, 20, 2), le(&zip, 0, 2), le(&zip, 8, 2), le(&zip, 0, 4);
  le(&zip, static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))), 4);
  le(&zip, static_cast<uint32_t>(packed.size()), 4), le(&zip, static_cast<uint32_t>(data.size()), 4);
  // The name length must match the seven characters of the name that follow; the extra field is
  // empty.
  le(&zip, 7, 2), le(&zip, 0, 2);
  zip.insert(zip.end(), {'R', 'O', 'M', '.', 'C', 'A', 'P'});
  zip.insert(zip.end(), packed.begin(), packed.end());
  return zip;
}

// One network and one boot for the whole program; both end at its exit.
struct Setup {
  // Null after a failed set-up; the benchmark tests this rather than a status.
  std::unique_ptr<tools::TestNetwork> net;
  std::string error;
  EFI_HANDLE nic = nullptr;
  HttpConnection* http = nullptr;
  // Only its address is used, as the interface installed on the agent handle.
  UINT8 marker = 0;
};
Setup* gSetup = nullptr;

// Does nothing unless the set-up got as far as finding the network device. The stack's state is
// reset first, while the service tables are still filled in and the platform still runs.
void StopPlatform() {
  if (gSetup != nullptr && gSetup->nic != nullptr) {
    ResetNetworkStackState();
    EngineServices = {};
    PlatformServices = {};
    hosted::PlatformStop();
  }
}
void DeleteSetup() {
  delete gSetup;
  gSetup = nullptr;
}

// The static initialiser runs the set-up once. A failure is not tried again: later calls return
// the same object with its null network and its error.
Setup& TheSetup() {
  static bool made = [] {
    gSetup = new Setup();
    std::atexit(DeleteSetup);
    Setup* s = gSetup;
    tools::TestNetwork::Options options;
    options.dnsmasq = false;
    bool unavailable = false;
    s->net = tools::TestNetwork::Make(options, &s->error, &unavailable);
    if (!s->net) return false;
    EFI_SYSTEM_TABLE* st = hosted::PlatformStart({});
    EngineServices = {st, st->BootServices, st->RuntimeServices, nullptr};
    PlatformServices = {nullptr, st, st->BootServices, st->RuntimeServices};
    // Exit handlers run in reverse order of registration, so this one, registered after
    // DeleteSetup, stops the platform while the set-up and its network still exist.
    std::atexit(StopPlatform);
    hosted::net::InstallDrivers();
    EFI_HANDLE pci = hosted::storage::AddPciFunction({{0, 0x19, 0}}, 0x8086, 0x15B8, hosted::net::kPciClassEthernet);
    EFI_BOOT_SERVICES* bs = st->BootServices;
    if (EFI_ERROR(hosted::net::AttachNic(pci, tools::TestNetwork::kInterface, &s->error)) ||
        EFI_ERROR(bs->ConnectController(pci, nullptr, nullptr, TRUE))) {
      s->net.reset();
      return false;
    }
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    HttpDeviceHandle(&tarqhttp, &count, &handles);
    // Exactly one device is accepted; none or several leave the handle null, which fails the
    // set-up below.
    s->nic = count == 1 ? handles[0] : nullptr;
    FreePoolAndClear(&handles);
    EFI_HANDLE agent = nullptr;
    // The null agent handle makes the boot services create a new one, which then stands as the
    // image handle of the HTTP code.
    bs->InstallProtocolInterface(&agent, const_cast<EFI_GUID*>(&kAgentGuid), EFI_NATIVE_INTERFACE, &s->marker);
    tarqhttp.ImageHandle = agent;
    EFI_IPv4_ADDRESS station = Ip(kStation), mask = Ip(tools::TestNetwork::kMask);
    LinkAddressRecord.RemoteIP = Ip(tools::TestNetwork::kPeerAddress);
    if (s->nic == nullptr || EFI_ERROR(HTTPInit(&tarqhttp, &s->http, &station, &mask)) ||
        EFI_ERROR(HTTPConnect(&tarqhttp, s->nic, nullptr, s->http))) {
      s->error = "no HTTP connection to the peer";
      s->net.reset();
      return false;
    }
    // Both globals get the same connection, so all downloads reuse it and the timing holds no
    // connection set-up.
    tarqhttp.Connection = tarqdownload.Connection = s->http;
    return true;
  }();
  (void)made;
  return *gSetup;
}

void DownloadGrowth(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.net) {
    state.SkipWithError(("no test network: " + s.error).c_str());
    return;
  }
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string name = "/image" + std::to_string(size) + ".zip";
  const std::vector<uint8_t> image = FirmwareLike(size);
  {
    std::vector<uint8_t> zip = ZipOf(image);
    std::filesystem::create_directories(s.net->WwwRoot());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the first download asks for it.
    std::ofstream(s.net->WwwRoot() + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
  }
  bool ok = true;
  for (auto _ : state) {
    VOID* rom = nullptr;
    UINTN romSize = 0;
    // The size is checked before the first 64 bytes are compared, so a failed or short download is
    // not read. The old ok comes last in the chain: every pass still downloads, and one failure
    // sticks.
    ok = !EFI_ERROR(Download_File(&tarqdownload, "dl.fwsetup.test", name.c_str(), 1, 0, &rom, &romSize)) &&
         romSize == size && std::memcmp(rom, image.data(), 64) == 0 && ok;
  }
  if (!ok) {
    state.SkipWithError("a download did not give the image back");
    return;
  }
  // Counts the image's bytes after inflation, not the smaller number sent over the network.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.SetComplexityN(state.range(0));
}
// The sizes are 2, 4, 16 and 32 MiB: the two ends and the powers of four between them.
BENCHMARK(DownloadGrowth)
    ->RangeMultiplier(4)
    ->Range(2 << 20, 32 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
