#include "core/PayloadMessage.h"

namespace ferrovane {
namespace {

void ReclaimPayload(platform::UINT, platform::WPARAM wParam, platform::LPARAM) {
    delete reinterpret_cast<CBasicCallBackInfo*>(wParam);
}

}  // namespace

bool PostPayload(platform::HWND window, platform::UINT message,
                 const std::shared_ptr<CBasicCallBackInfo>& payload) {
    if (!payload) return false;
    CBasicCallBackInfo* clone = payload->Clone();
    const auto wParam = reinterpret_cast<platform::WPARAM>(clone);
    if (platform::PostMessage(window, message, wParam, 0, ReclaimPayload)) return true;
    delete clone;
    return false;
}

std::shared_ptr<CBasicCallBackInfo> TakePayload(platform::WPARAM wParam) {
    return std::shared_ptr<CBasicCallBackInfo>(reinterpret_cast<CBasicCallBackInfo*>(wParam));
}

}  // namespace ferrovane
