// Texts that travel with a posted UI event (a gift's address, a page's
// message box): the poster allocates them, the handler takes them back into
// a unique_ptr, and a message that can no longer be delivered frees them.
#pragma once

#include <memory>
#include <string>

#include "platform/MessageWindow.h"

namespace Tarsk {

inline void ReclaimOwnedTexts(platform::UINT, platform::WPARAM wParam, platform::LPARAM lParam) {
    delete reinterpret_cast<std::wstring*>(wParam);
    delete reinterpret_cast<std::wstring*>(lParam);
}

// Posts `message` with one or two owned texts; false when the window is gone
// (the texts are freed then).
inline bool PostOwnedTexts(platform::HWND window, platform::UINT message, std::wstring first,
                           std::unique_ptr<std::wstring> second = nullptr) {
    auto* firstText = new std::wstring(std::move(first));
    auto* secondText = second.release();
    if (platform::PostMessage(window, message, reinterpret_cast<platform::WPARAM>(firstText),
                              reinterpret_cast<platform::LPARAM>(secondText), ReclaimOwnedTexts))
        return true;
    ReclaimOwnedTexts(message, reinterpret_cast<platform::WPARAM>(firstText),
                      reinterpret_cast<platform::LPARAM>(secondText));
    return false;
}

inline std::unique_ptr<std::wstring> TakeOwnedText(platform::WPARAM pointer) {
    return std::unique_ptr<std::wstring>(reinterpret_cast<std::wstring*>(pointer));
}
inline std::unique_ptr<std::wstring> TakeOwnedText(platform::LPARAM pointer) {
    return std::unique_ptr<std::wstring>(reinterpret_cast<std::wstring*>(pointer));
}

}  // namespace Tarsk
