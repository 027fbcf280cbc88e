#include "tests/support/PackageNotifyDrain.h"

#include "engine/Callbacks.h"
#include "engine/FormsModel.h"
#include "engine/PackageNotify.h"

namespace drain {
namespace {

// A removal that a new list or another removal would follow ends first.
void FinishPendingRemoval() {
  if (PackageRemovalPending && RemovedPackageHandle != nullptr) FinishFormsUpdate();
}

}  // namespace

void DrainPackageNotifications() {
  if (InCallbackFlag && PackageDrainGuard) return;
  CoalescePackageNotifications();
  while (PackageNotifyQueue != nullptr && PackageNotifyQueue->Oldest != nullptr) {
    PackageNotifyNode* node = PackageNotifyQueue->Oldest;
    switch (node->NotifyType) {
      case EFI_HII_DATABASE_NOTIFY_NEW_PACK:
        FinishPendingRemoval();
        AddPackageListPages(node->HiiHandle, node->FormPackage);
        break;
      case EFI_HII_DATABASE_NOTIFY_REMOVE_PACK:
        FinishPendingRemoval();
        RemovePackageListPages(node->HiiHandle);
        PackageRemovalPending = TRUE;
        RemovedPackageHandle = node->HiiHandle;
        break;
      case EFI_HII_DATABASE_NOTIFY_ADD_PACK:
        UpdatePackageListPages(node->HiiHandle, node->FormPackage);
        PackageRemovalPending = FALSE;
        FinishFormsUpdate();
        break;
      default: break;
    }
    UnlinkPackageNotifyNode(node);
  }
  PackageNotifyBusy = FALSE;
}

}  // namespace drain
