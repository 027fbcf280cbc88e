// The board's storage-health driver: a UEFI driver with Driver Health, Component Name 2 and Driver
// Binding over controllers of its own (each with a PCI device path), one of which has a child.
// Each controller reports a health state of its settings; the driver explains every state in HII
// messages of its own string package (English), repairs a controller that needs it (reporting
// progress, then taking the state set for after the repair), and clears "reconnect required"
// when the controller is connected again. Every member is a "health.call" event.
//
// With no controller named, the driver's health is healthy when every controller and child is,
// else the most pressing state: failed, reboot, reconnect, configuration, repair (in that order).
#pragma once

#include <string>
#include <vector>

#include "uefi/Protocol/DriverHealth.h"
#include "uefi/UefiSpec.h"

namespace board::health {

struct Controller {
  std::u16string name;
  EFI_DRIVER_HEALTH_STATUS status = EfiDriverHealthStatusHealthy;
  EFI_DRIVER_HEALTH_STATUS afterRepair = EfiDriverHealthStatusHealthy;
  std::vector<std::u16string> messages;  // what GetHealthStatus explains the state with
  bool hasChild = false;
  std::u16string childName;
  EFI_DRIVER_HEALTH_STATUS childStatus = EfiDriverHealthStatusHealthy;
};

// Kept across boots; a boot takes the settings it starts with.
struct Settings {
  bool present = true;
  std::u16string driverName = u"Demo Storage Health Driver";
  // States 0 to 5 in order; the repairable one has a child.
  std::vector<Controller> controllers = {
      {u"Storage Controller A", EfiDriverHealthStatusHealthy, EfiDriverHealthStatusHealthy, {}, false, u"", {}},
      {u"Storage Controller B",
       EfiDriverHealthStatusRepairRequired,
       EfiDriverHealthStatusHealthy,
       {u"The array metadata is inconsistent.", u"A repair rebuilds it."},
       true,
       u"Array Volume 0",
       EfiDriverHealthStatusRepairRequired},
      {u"Storage Controller C",
       EfiDriverHealthStatusConfigurationRequired,
       EfiDriverHealthStatusConfigurationRequired,
       {u"The controller has not been configured."},
       false,
       u"",
       {}},
      {u"Storage Controller D",
       EfiDriverHealthStatusFailed,
       EfiDriverHealthStatusFailed,
       {u"The controller does not answer."},
       false,
       u"",
       {}},
      {u"Storage Controller E",
       EfiDriverHealthStatusReconnectRequired,
       EfiDriverHealthStatusHealthy,
       {u"New firmware needs a reconnect."},
       false,
       u"",
       {}},
      {u"Storage Controller F",
       EfiDriverHealthStatusRebootRequired,
       EfiDriverHealthStatusRebootRequired,
       {u"New settings take effect after a reboot."},
       false,
       u"",
       {}},
  };
};
Settings& Config();

// Installs the driver and its controllers (nothing when Config().present is false).
void Install();

// This boot's handles: the driver's image handle, each controller's handle and child (null when it
// has none), in Config() order.
EFI_HANDLE DriverHandle();
std::vector<EFI_HANDLE> ControllerHandles();
std::vector<EFI_HANDLE> ChildHandles();
// The package list of the driver's messages.
EFI_HII_HANDLE MessagesHandle();
// A controller's state now (the child's with child set).
EFI_DRIVER_HEALTH_STATUS StateOf(size_t controller, bool child = false);

}  // namespace board::health
