/* Non-local jumps of the firmware C library: the MS x64 register set of firmware/runtime/Jump.h,
 * under the names the C library gives them. */
#ifndef FWSETUP_FIRMWARE_SETJMP_H
#define FWSETUP_FIRMWARE_SETJMP_H

#include "firmware/runtime/Jump.h"

typedef FwJumpBuffer jmp_buf;

#define setjmp(buffer) FwSetJump(buffer)
#define longjmp(buffer, value) FwLongJump(buffer, value)

#endif
