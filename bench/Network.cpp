// TCPv4 receive of a download from the HTTP peer of the test network (tools/lib/TestNetwork.h),
// as the update's HTTP client reads it (one 4,096-byte receive token after the other), against a
// plain host socket reading the same download with recv() into a buffer of the same size, in one
// run: own and peer alternate inside the loop and each side's median is reported (own_us,
// peer_us, speed = peer_us / own_us, goal 0.5: the platform's path at least half as fast as the
// plain socket). Sizes of 8 and 32 MiB show the growth. It needs the rights to make network
// namespaces (root); without them it is skipped with the reason.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/net/Net.h"
#include "platform/storage/Storage.h"
#include "tools/lib/TestNetwork.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/Ip4.h"
#include "uefi/Protocol/ServiceBinding.h"
#include "uefi/Protocol/Tcp4.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kStation = 0x0A4D003C;  // 10.77.0.60
constexpr size_t kChunk = 4096;

EFI_IPv4_ADDRESS Ip(uint32_t a) {
  return EFI_IPv4_ADDRESS{
      {static_cast<UINT8>(a >> 24), static_cast<UINT8>(a >> 16), static_cast<UINT8>(a >> 8), static_cast<UINT8>(a)}};
}

void EFIAPI SetDone(EFI_EVENT, VOID* context) { *static_cast<volatile bool*>(context) = true; }

// One network and one boot for the whole program, so that repetitions reuse them; both end at
// the program's exit, before the platform's own statics go.
struct Setup {
  std::unique_ptr<tools::TestNetwork> net;
  std::string error;
  EFI_BOOT_SERVICES* bs = nullptr;
  EFI_HANDLE nic = nullptr;
};

Setup* gSetup = nullptr;

// The boot ends before the platform's statics go (registered after they were made), the test
// network after them.
void StopPlatform() {
  if (gSetup != nullptr && gSetup->bs != nullptr) hosted::PlatformStop();
}
void DeleteSetup() {
  delete gSetup;
  gSetup = nullptr;
}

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
    s->bs = hosted::PlatformStart({})->BootServices;
    std::atexit(StopPlatform);
    hosted::net::InstallDrivers();
    EFI_HANDLE pci = hosted::storage::AddPciFunction({{0, 0x19, 0}}, 0x8086, 0x15B8, hosted::net::kPciClassEthernet);
    if (EFI_ERROR(hosted::net::AttachNic(pci, tools::TestNetwork::kInterface, &s->error)) ||
        EFI_ERROR(s->bs->ConnectController(pci, nullptr, nullptr, TRUE))) {
      s->net.reset();
      return false;
    }
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    s->bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&gEfiTcp4ServiceBindingProtocolGuid), nullptr, &count,
                              &handles);
    s->nic = count == 1 ? handles[0] : nullptr;
    if (handles != nullptr) s->bs->FreePool(handles);
    // An IPv4 child holds the station address for both sides for the whole run.
    EFI_SERVICE_BINDING_PROTOCOL* sb = nullptr;
    s->bs->HandleProtocol(s->nic, const_cast<EFI_GUID*>(&gEfiIp4ServiceBindingProtocolGuid),
                          reinterpret_cast<VOID**>(&sb));
    EFI_HANDLE child = nullptr;
    EFI_IP4_PROTOCOL* ip = nullptr;
    if (sb == nullptr || EFI_ERROR(sb->CreateChild(sb, &child)) ||
        EFI_ERROR(
            s->bs->HandleProtocol(child, const_cast<EFI_GUID*>(&gEfiIp4ProtocolGuid), reinterpret_cast<VOID**>(&ip)))) {
      s->error = "no IPv4 child";
      s->net.reset();
      return false;
    }
    EFI_IP4_CONFIG_DATA config{};
    config.StationAddress = Ip(kStation);
    config.SubnetMask = Ip(tools::TestNetwork::kMask);
    ip->Configure(ip, &config);
    return true;
  }();
  (void)made;
  return *gSetup;
}

std::string Request(size_t size) {
  return "GET /bytes/" + std::to_string(size) +
         " HTTP/1.1\r\nAccept: */*\r\nHost: dl.fwsetup.test\r\nConnection: Keep-Alive\r\n\r\n";
}

// The bytes a whole reply holds: its header and the body.
size_t ReplySize(const std::string& head, size_t body) { return head.find("\r\n\r\n") + 4 + body; }

// The platform's path: a TCPv4 child as the update's HTTP client drives it. False when any step
// failed or the reply fell short.
bool OwnDownload(Setup& s, size_t size) {
  EFI_SERVICE_BINDING_PROTOCOL* sb = nullptr;
  s.bs->HandleProtocol(s.nic, const_cast<EFI_GUID*>(&gEfiTcp4ServiceBindingProtocolGuid),
                       reinterpret_cast<VOID**>(&sb));
  EFI_HANDLE child = nullptr;
  EFI_TCP4_PROTOCOL* tcp = nullptr;
  if (EFI_ERROR(sb->CreateChild(sb, &child)) ||
      EFI_ERROR(
          s.bs->HandleProtocol(child, const_cast<EFI_GUID*>(&gEfiTcp4ProtocolGuid), reinterpret_cast<VOID**>(&tcp))))
    return false;
  EFI_TCP4_OPTION option{65535, 65535, 5, 15, 12, 2, 1, 6, 7200, 30, TRUE, FALSE, FALSE, FALSE, FALSE};
  EFI_TCP4_CONFIG_DATA config{};
  config.TimeToLive = 128;
  config.AccessPoint.StationAddress = Ip(kStation);
  config.AccessPoint.SubnetMask = Ip(tools::TestNetwork::kMask);
  config.AccessPoint.RemoteAddress = Ip(tools::TestNetwork::kPeerAddress);
  config.AccessPoint.RemotePort = 80;
  config.AccessPoint.ActiveFlag = TRUE;
  config.ControlOption = &option;
  bool ok = !EFI_ERROR(tcp->Configure(tcp, &config));
  volatile bool done = false;
  EFI_EVENT event = nullptr;
  s.bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetDone, const_cast<bool*>(&done), &event);
  EFI_TCP4_CONNECTION_TOKEN connect{{event, EFI_NOT_READY}};
  ok = ok && !EFI_ERROR(tcp->Connect(tcp, &connect));
  while (ok && !done) tcp->Poll(tcp);
  ok = ok && !EFI_ERROR(connect.CompletionToken.Status);
  std::string request = Request(size);
  EFI_TCP4_TRANSMIT_DATA tx{TRUE, FALSE, static_cast<UINT32>(request.size()), 1, {}};
  tx.FragmentTable[0] = {static_cast<UINT32>(request.size()), request.data()};
  EFI_TCP4_IO_TOKEN io{{event, EFI_NOT_READY}, {}};
  io.Packet.TxData = &tx;
  done = false;
  ok = ok && !EFI_ERROR(tcp->Transmit(tcp, &io));
  while (ok && !done) tcp->Poll(tcp);
  std::vector<char> buffer(kChunk);
  std::string head;
  size_t received = 0, total = SIZE_MAX;
  while (ok && received < total) {
    EFI_TCP4_RECEIVE_DATA rx{FALSE, kChunk, 1, {}};
    rx.FragmentTable[0] = {kChunk, buffer.data()};
    io = EFI_TCP4_IO_TOKEN{{event, EFI_NOT_READY}, {}};
    io.Packet.RxData = &rx;
    done = false;
    ok = !EFI_ERROR(tcp->Receive(tcp, &io));
    while (ok && !done) tcp->Poll(tcp);
    ok = ok && !EFI_ERROR(io.CompletionToken.Status);
    if (!ok) break;
    if (total == SIZE_MAX) {
      head.append(buffer.data(), rx.DataLength);
      if (head.find("\r\n\r\n") != std::string::npos) total = ReplySize(head, size);
    }
    received += rx.DataLength;
  }
  EFI_TCP4_CLOSE_TOKEN close{{event, EFI_NOT_READY}, TRUE};
  tcp->Close(tcp, &close);
  tcp->Configure(tcp, nullptr);
  s.bs->CloseEvent(event);
  sb->DestroyChild(sb, child);
  return ok && received == total;
}

// The peer: a plain socket of the same namespace, recv() into a buffer of the same size.
bool PeerDownload(size_t size) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(80);
  to.sin_addr.s_addr = htonl(tools::TestNetwork::kPeerAddress);
  std::string request = Request(size);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
  std::vector<char> buffer(kChunk);
  std::string head;
  size_t received = 0, total = SIZE_MAX;
  while (ok && received < total) {
    ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      ok = false;
      break;
    }
    if (total == SIZE_MAX) {
      head.append(buffer.data(), static_cast<size_t>(n));
      if (head.find("\r\n\r\n") != std::string::npos) total = ReplySize(head, size);
    }
    received += static_cast<size_t>(n);
  }
  close(fd);
  return ok && received == total;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void Tcp4Receive(benchmark::State& state) {
  Setup& s = TheSetup();
  if (!s.net || s.nic == nullptr) {
    state.SkipWithError(("no test network: " + s.error).c_str());
    return;
  }
  size_t size = static_cast<size_t>(state.range(0));
  std::vector<double> own, peer;
  for (auto _ : state) {
    auto start = Clock::now();
    bool ownOk = OwnDownload(s, size);
    auto middle = Clock::now();
    bool peerOk = PeerDownload(size);
    auto end = Clock::now();
    if (!ownOk || !peerOk) {
      state.SkipWithError(ownOk ? "the plain socket's download failed" : "the TCPv4 download failed");
      return;
    }
    own.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
    peer.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
  }
  double ownUs = Median(own), peerUs = Median(peer);
  state.counters["own_us"] = ownUs;
  state.counters["peer_us"] = peerUs;
  state.counters["speed"] = ownUs > 0 ? peerUs / ownUs : 0;
  state.counters["goal"] = 0.5;
  state.SetLabel("peer: plain socket recv");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size) * 2);
}
BENCHMARK(Tcp4Receive)->Arg(8 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
