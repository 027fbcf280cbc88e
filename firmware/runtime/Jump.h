/* The firmware C library's non-local jumps (MS x64 register set). */
#ifndef FWSETUP_FIRMWARE_JUMP_H
#define FWSETUP_FIRMWARE_JUMP_H

typedef unsigned long long FwJumpBuffer[32];

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((returns_twice)) int FwSetJump(FwJumpBuffer buffer);
__attribute__((noreturn)) void FwLongJump(FwJumpBuffer buffer, int value);

#ifdef __cplusplus
}
#endif

#endif
