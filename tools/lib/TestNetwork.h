// The tests' network: this process moves into a network namespace of its own (the firmware's),
// joined by a veth pair to a second namespace where the peers run: dnsmasq (DHCP and DNS), the
// HTTP/1.1 server and the scripted responder (tools/netpeers). Everything it starts dies with the
// process, and both namespaces go when it does, so a test stopped by its timeout leaves nothing
// behind. It needs the rights to make namespaces (root); Make says why when it cannot.
//
//   firmware namespace: fw0 (no address until the platform sets one), lo
//   peer namespace:     peer0 10.77.0.1/24 dnsmasq on :67 and :53, HTTP server on :80
//                       lo    10.77.0.2/32 scripted responder on :53 (UDP) and :80
//                             10.77.0.3/32 nothing listens (a closed server)
//                       (the peer answers ARP for the loopback's addresses on peer0)
//   with a second NIC:  fw1 in the firmware namespace, peer1 10.78.0.1/24 (dnsmasq's second pool)
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tools {

class TestNetwork {
 public:
  static constexpr const char* kInterface = "fw0";
  static constexpr const char* kPeerInterface = "peer0";
  static constexpr uint32_t kPeerAddress = 0x0A4D0001;      // 10.77.0.1
  static constexpr uint32_t kScriptedAddress = 0x0A4D0002;  // 10.77.0.2
  static constexpr uint32_t kClosedAddress = 0x0A4D0003;    // 10.77.0.3
  static constexpr uint32_t kMask = 0xFFFFFF00;
  static constexpr uint32_t kPoolFirst = 0x0A4D0064;  // 10.77.0.100
  static constexpr uint32_t kPoolLast = 0x0A4D0096;   // 10.77.0.150
  static constexpr const char* kSecondInterface = "fw1";
  static constexpr const char* kSecondPeerInterface = "peer1";
  static constexpr uint32_t kSecondPeerAddress = 0x0A4E0001;  // 10.78.0.1
  static constexpr uint32_t kSecondPoolFirst = 0x0A4E0064;    // 10.78.0.100
  static constexpr uint32_t kSecondPoolLast = 0x0A4E0096;     // 10.78.0.150

  struct Options {
    bool dnsmasq = true;
    bool http = true;
    // The scripted responder's script (JSON text); empty: it does not run.
    std::string script;
    uint32_t leaseSeconds = 3600;
    uint32_t renewalSeconds = 0;  // DHCP option 58 (T1); 0: the server's own
    // Names dnsmasq answers, each with its address.
    std::vector<std::pair<std::string, uint32_t>> names;
    // A second veth pair, fw1 / peer1, on a subnet of its own.
    bool secondNic = false;
  };

  // Null, with the reason in error, when the namespaces or a peer cannot be made; unavailable
  // tells the first (no rights, no iproute2) from the second (a peer that should have started).
  static std::unique_ptr<TestNetwork> Make(const Options& options, std::string* error, bool* unavailable);
  ~TestNetwork();
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  // A folder of this network: the HTTP server's files are under Root()/www.
  const std::string& Root() const { return root_; }
  std::string WwwRoot() const { return root_ + "/www"; }
  // The peers' logs: dnsmasq's (DHCP and queries), the HTTP server's (connections, requests), the
  // scripted responder's.
  std::string DnsmasqLog() const;
  std::string HttpLog() const;
  std::string ScriptedLog() const;
  std::string Leases() const;

  // A socket made in the peer namespace (for frames on peer0); -1 on failure.
  int PeerSocket(int domain, int type, int protocol) const;
  // A command in the peer namespace; its exit status.
  int RunInPeer(const std::vector<std::string>& command) const;
  int PeerInterfaceIndex() const { return peerIndex_; }

  static std::string Text(uint32_t address);
  // The network namespace the process started in (before the first Make), or -1 when no network
  // was made yet in this process.
  static int StartingNamespace();

 private:
  TestNetwork() = default;
  bool Start(const Options& options, std::string* error, bool* unavailable);
  pid_t Spawn(const std::vector<std::string>& command, bool inPeer, const std::string& output) const;

  std::string root_;
  int firmwareNs_ = -1;
  int peerNs_ = -1;
  pid_t holder_ = -1;
  std::vector<pid_t> peers_;
  int peerIndex_ = 0;
};

}  // namespace tools
