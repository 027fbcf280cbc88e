// Fuzzes the update's PPPoE client with a sequence of frames from the network: discovery frames
// (tags, Host-Uniq, AC-Name and cookie checks) and session frames (the LCP and IPCP option walks
// and state tables, PAP, CHAP), delivered to a client made on a fake network device.
//
// Input: byte 0 picks the start: bit 0 clear, discovery with a PADI outstanding (Host-Uniq 0);
// set, an open session (id 0x1234) with LCP in state byte 1 % 10 and IPCP in byte 2 % 10, and
// the authentication selector byte 3 % 3. Then records: length (2 bytes, big-endian), EtherType
// (2 bytes), a flags byte (bit 0: broadcast destination, bit 1: a stranger's source), and the
// bytes from the PPPoE header on.
#include <cstdint>
#include <cstring>
#include <memory>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "fuzz/support/FuzzBoot.h"
#include "tools/lib/FakeMnp.h"
#include "tools/lib/ScriptedConcentrator.h"
#include "update/net/PppLink.h"
#include "update/net/PppoeClient.h"

namespace {

constexpr EFI_GUID kImageGuid = {0x7C2E9A14, 0x3B5D, 0x4F61, {0x8A, 0x90, 0x12, 0x6E, 0x4D, 0x77, 0x0B, 0xC3}};
UINT64 gMarker = 0;

void Run(const uint8_t* data, size_t size) {
  static std::unique_ptr<tools::FakeMnp> mnp;
  static EFI_HANDLE image = nullptr;
  EFI_BOOT_SERVICES* bs = PlatformServices.BootServices;
  if (!mnp) {
    mnp = std::make_unique<tools::FakeMnp>(bs);
    bs->InstallProtocolInterface(&image, const_cast<EFI_GUID*>(&kImageGuid), EFI_NATIVE_INTERFACE, &gMarker);
  }
  tarqpppoe.ImageHandle = image;
  auto* config = static_cast<PppoeConfig*>(AllocateZeroedBuffer(sizeof(PppoeConfig)));
  FillPppoeCredentials(config, u"user", u"secret");
  PppoeContext* context = nullptr;
  if (!EFI_ERROR(tarqpppoe.PPPOEInit(&tarqpppoe, mnp->Handle(), &context, config))) {
    const uint8_t start = size > 0 ? data[0] : 0;
    size_t at = 1;
    if (start & 1) {
      memcpy(context->Peer->ServerMac, tools::ScriptedConcentrator::kMac, 6);
      context->Peer->SessionId = 0x3412;
      context->State = kPppoeSession;
      context->Link->Phase = kPhaseLcp;
      auto* lcp = static_cast<LcpData*>(FindPppProtocol(context->Link, kPhaseLcp)->Data);
      auto* ipcp = static_cast<IpcpData*>(FindPppProtocol(context->Link, kPhaseIpcp)->Data);
      lcp->State = static_cast<UINT16>(size > 1 ? data[1] % 10 : kStateReqSent);
      ipcp->State = static_cast<UINT8>(size > 2 ? data[2] % 10 : 0);
      PppAuthenticationSelector = static_cast<UINT8>(size > 3 ? data[3] % 3 : 0);
      at = 4;
    } else {
      context->State = kPppoePadiSent;
    }
    static const uint8_t kStranger[6] = {0x02, 0, 0, 0, 0, 0x99};
    static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    while (at + 5 <= size) {
      const size_t length = static_cast<size_t>(data[at] << 8 | data[at + 1]);
      const uint16_t type = static_cast<uint16_t>(data[at + 2] << 8 | data[at + 3]);
      const uint8_t flags = data[at + 4];
      at += 5;
      const size_t n = length < size - at ? length : size - at;
      PppoeReceiveFrame(context, (flags & 1) ? kBroadcast : tools::FakeMnp::kClientMac,
                        (flags & 2) ? kStranger : tools::ScriptedConcentrator::kMac, type, data + at, n);
      at += n;
    }
    tarqpppoe.PPPOE_Stop(&tarqpppoe, context);
  }
  FreePoolAndClear(&config->ServiceName);
  FreePoolAndClear(&config->AcName);
  FreePoolAndClear(&config->AcCookie);
  FreePoolAndClear(&config);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzboot::RunInput([&] { Run(data, size); });
  return 0;
}
