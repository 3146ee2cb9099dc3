// Payloads that cross to the UI thread inside a window message: a raw pointer
// to a fresh clone in WPARAM, taken over by the receiving window procedure.
#pragma once

#include <memory>

#include "core/CallBackInfo.h"
#include "platform/MessageWindow.h"

namespace ferrovane {

// Clones `payload` and posts the clone to `window` as `message`. When the post
// fails (no such window) or the message is never delivered, the clone is freed.
bool PostPayload(platform::HWND window, platform::UINT message,
                 const std::shared_ptr<CBasicCallBackInfo>& payload);

// Takes ownership of the clone a message carried; null for a null WPARAM.
std::shared_ptr<CBasicCallBackInfo> TakePayload(platform::WPARAM wParam);

}  // namespace ferrovane
