// The board's callback recorder inside the running driver: the demo board's drivers and the setup
// driver started, every form package parsed, the language table and the value cache built; then
// the recorder's pages, questions and variables by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SetupDataLayout.h"
#include "board/forms/FormDrivers.h"

namespace recorderhost {

// Call inside a boot (hosted::RunBoot). The recorder's log, routes and faults start empty.
EFI_STATUS StartDemo();

// The page of a recorder form; UINT32_MAX when the parse made none.
UINT32 Page(EFI_FORM_ID form);
// The control of a recorder question; null when none.
SetupControlRecord* Question(EFI_QUESTION_ID id);
// Variable indexes of "RecorderData" (routed to the recorder) and "RecorderVar" (an EFI varstore).
UINT32 DataIndex();
UINT32 VarIndex();

// Width bytes of the value cache at Offset of a variable.
std::vector<UINT8> Cached(UINT32 index, UINTN offset, UINTN width);
// Writes the bytes into the value cache as a UI does (SetCachedValue).
void Cache(UINT32 index, UINTN offset, const std::vector<UINT8>& bytes);
// A question's offset and width in its variable, as the callback layer reads them.
UINTN OffsetOf(EFI_QUESTION_ID id);
UINTN WidthOf(EFI_QUESTION_ID id);

// "RecorderVar" as the variable store holds it.
std::vector<UINT8> StoredVariable();
// Puts both recorder stores back to zeros and rebuilds the value cache from them.
void ResetStores();

// UTF-16 text as the bytes of a field of Width bytes.
std::vector<UINT8> TextField(const std::u16string& text, UINTN width);

}  // namespace recorderhost
