// The demo board's network settings: what the firmware update's stack reaches outside the board
// (the public resolver, the two servers, the built-in DNS name) and how long the hosted network
// waits for a stalled peer. A board description file overrides them under its "network" key
// (docs/board-description.md).
#pragma once

#include <cstdint>
#include <string>

#include "board/Json.h"

namespace board {

struct NetworkSettings {
  std::string resolver = "10.77.0.1";            // the public DNS resolver, dotted decimal
  std::string updateHost = "dl.fwsetup.test";    // the download server
  std::string testHost = "upload.fwsetup.test";  // the upload-test server
  std::string dnsName = "idx.fwsetup.test";      // the built-in name of the update server
  // A network operation whose peer gives no sign this long has stalled (the hosted network then
  // stops following the host's clock for it, and a TCP wait ends with EFI_TIMEOUT).
  uint32_t stallSeconds = 30;
};

// The demo board's own.
NetworkSettings DemoNetworkSettings();

// Fills settings from the value of a description's "network" key: an object whose keys
// ("resolver", "update_host", "test_host", "dns_name", "timeouts": {"stall": seconds}) each
// replace one setting. False, with a message naming the key, for anything else: an unknown key, a
// resolver that is not four decimal numbers up to 255, a host name that is not one (labels of 1 to
// 63 letters, digits and hyphens, 253 characters at most), a stall time outside 1 to 3600.
bool FillNetworkSettings(const json::Value& value, NetworkSettings* settings, std::string* error);

// The board's network controllers: one PCI Ethernet function for each host interface the
// simulator names (--nic), each joined to its interface, and the platform's network driver; the
// settings' stall time goes to the hosted network. A refused interface is reported on stderr and
// in the event log, and the board goes on without it.
void InstallNetworkDevices(const NetworkSettings& settings);

}  // namespace board
