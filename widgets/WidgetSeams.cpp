/*
 * Holds the table of calls the widgets make into the setup code, filled from the start with
 * functions that do nothing, so calls need no null test.
 */
#include "widgets/WidgetSeams.h"

namespace {

BOOLEAN EFIAPI NoComponent() { return FALSE; }
EFI_STATUS EFIAPI NoComponentToStart() { return EFI_NOT_FOUND; }
VOID EFIAPI NothingToDo() {}
VOID EFIAPI NoInputMode(UINT32 Mode) { (void)Mode; }
UINT8 EFIAPI NoMessageBox(UINT16 TitleId, UINT16 TextId, UINT8 BoxType) {
  (void)TitleId, (void)TextId, (void)BoxType;
  return 0;
}
VOID EFIAPI NoPage(UiElementNode* Focus) { (void)Focus; }
UINT32 EFIAPI NoRole(UiElementNode* Node) {
  (void)Node;
  return 0;
}

// The values follow the order of the struct's members; NoComponent serves four of them.
constexpr WidgetSetupSeams kNeutralSeams = {NoComponent, NoComponentToStart, NothingToDo, NoComponent,  NoComponent,
                                            NoComponent, NoInputMode,        NothingToDo, NoMessageBox, NoPage,
                                            NoRole};

}  // namespace

WidgetSetupSeams gWidgetSetupSeams = kNeutralSeams;

VOID ResetWidgetSetupSeams() { gWidgetSetupSeams = kNeutralSeams; }
