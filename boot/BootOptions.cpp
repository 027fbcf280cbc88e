// Stand-in of the option-list layer until it lands.
#include "boot/BootOptions.h"

// The option-list layer provides this.
EFI_STATUS ScanBootOptions() { return EFI_SUCCESS; }
