#include "login/SignInFacade.h"

#include "core/Module.h"
#include "core/ZELCRoot.h"
#include "login/SSOModule.h"

namespace ferrovane {
namespace {

CSSOModule* Module() { return CZELCRoot::FindModule<CSSOModule>(kSsoModuleName); }

}  // namespace

bool SignInRunning() { return Module() != nullptr; }

bool SignInComponentReady(std::string& reason) {
    auto* module = Module();
    if (!module) {
        reason = "no login module";
        return false;
    }
    return module->ComponentReady(reason);
}

bool SignInComponentFound() {
    auto* module = Module();
    return module && module->ComponentFound();
}

bool SignInComponentRefused() {
    auto* module = Module();
    return module && module->ComponentRefused();
}

std::string SignInLastError() {
    auto* module = Module();
    return module ? module->LastLoginError() : std::string{};
}

std::string SignInComponentMessage() {
    auto* module = Module();
    return module ? module->ComponentMessage() : std::string{};
}

int SignInFailedStarts() {
    auto* module = Module();
    return module ? module->FailedStarts() : 0;
}

bool SignInForget(const std::wstring& account, std::string& reason) {
    auto* module = Module();
    if (!module) {
        reason = "no login module";
        return false;
    }
    return module->ForgetAccount(account, reason);
}

}  // namespace ferrovane
