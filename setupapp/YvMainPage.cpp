/*
 * Reports the page as unsupported; the other two operations do nothing.
 */
#include "setupapp/YvMainPage.h"

EFI_STATUS BuildYvMainPage() { return EFI_UNSUPPORTED; }
VOID SwitchToYvMode(UINTN Animate) {}
VOID WriteBootOrderFromYvPage() {}
