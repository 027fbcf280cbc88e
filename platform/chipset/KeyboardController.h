// The keyboard controller's status and data ports over the console's keyboard (see
// KeyboardController.cpp); the chipset routes ports 0x64 and 0x60 here.
#pragma once

#include <cstdint>

namespace hosted::chipset::kbc {

constexpr uint16_t kDataPort = 0x60;
constexpr uint16_t kStatusPort = 0x64;

uint8_t ReadStatus();
uint8_t ReadData();
void Reset();

}  // namespace hosted::chipset::kbc
