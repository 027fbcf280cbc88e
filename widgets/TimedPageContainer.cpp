/*
 * Turns navigation messages into focus moves that wrap at both ends; a focus-in is just recorded,
 * and other messages are dropped.
 */
#include "widgets/TimedPageContainer.h"

void CTimedPageContainer::OnMessage(UINTN Message) {
  if (!TakesMessages()) return;
  if (Message == kMessageFocusIn) {
    RememberFocusEntered(TRUE);
  } else if (Message == kMessageLeft || Message == kMessageUp) {
    MoveFocus(FALSE, AtEnd::Wrap, Message);
  } else if (Message == kMessageRight || Message == kMessageDown || Message == kMessageTab) {
    MoveFocus(TRUE, AtEnd::Wrap, Message);
  }
}
