// The hosted network: the interfaces of the firmware's network namespace as the board's network
// controllers, with the managed network, IPv4, UDPv4, TCPv4 and DHCPv4 over the host kernel's
// stack. docs/network.md tells how it maps and how the tests' namespaces are made.
//
// The platform works only in a network namespace other than the host's: a NIC whose namespace is
// the host's is refused, so it never opens a socket there nor changes an address or route of the
// host (see HostNamespace).
#pragma once

#include <cstdint>
#include <string>

#include "uefi/UefiSpec.h"

namespace hosted::net {

// PCI class code of an Ethernet controller.
constexpr uint32_t kPciClassEthernet = 0x020000;

struct Timeouts {
  // A network operation whose peer gives no sign for this long is stalled: the clock stops
  // following the host for it (the driver's own timers end the wait), and a TCP token completes
  // with EFI_TIMEOUT, its connection aborted.
  uint32_t stallSeconds = 30;
};
void SetTimeouts(const Timeouts& timeouts);
const Timeouts& CurrentTimeouts();

// True when this process is in the host's network namespace, or when that cannot be told (why
// says which).
bool HostNamespace(std::string* why);

// Makes the host interface ifname the network controller of a PCI function the board added (class
// kPciClassEthernet); the NIC driver binds to it at the next connect. Refused (with a message in
// error) in the host's namespace, for an interface that does not exist, or for a function that
// has one already.
EFI_STATUS AttachNic(EFI_HANDLE pciFunction, const std::string& ifname, std::string* error);

// Installs the NIC driver (Driver Binding). A second call in the same boot does nothing.
void InstallDrivers();

// Closes every socket, gives back the addresses and routes the platform set, and forgets the
// NICs. PlatformStart and PlatformStop call it.
void Reset();

// The PPPoE frames of the NICs go to this pcap file (empty: net.pcap in the state folder, when
// there is one). Kept over resets of the platform.
void SetCaptureFile(const std::string& path);

// The sockets the platform holds open now.
size_t OpenSockets();

}  // namespace hosted::net
