#include "ui/desktop/SignInShown.h"

#include <string>

#include "core/EventIds.h"
#include "core/Events.h"
#include "login/LoginTexts.h"
#include "login/SignInFacade.h"
#include "model/EventPayloads.h"
#include "model/UserInfo.h"
#include "platform/DebugOutput.h"
#include "platform/TextConversion.h"
#include "platform/Translation.h"
#include "ui/common/DisplayText.h"
#include "ui/common/ErrorTexts.h"
#include "ui/common/MainWindowTexts.h"
#include "ui/desktop/Dialogs.h"

namespace Tarsk {

using namespace ferrovane;

void CSignInShown::Init(IEventSource& source) {
    source.RegisterModuleHandler(ev::kLoginResponse, this, &CSignInShown::OnLoginResponse);
    source.RegisterModuleHandler(ev::kLogoutResponse, this, &CSignInShown::OnLogoutResponse);
}

void CSignInShown::OnLoginResponse(const PayloadPtr& payload) {
    const auto* result = EventValue<ev::kLoginResponse>(payload);
    if (!result || !m_mainWnd) return;
    if (payload->code != 0) {
        ShowFailure(payload->code);
        return;
    }
    const auto& user = result->user;
    const std::wstring name =
        user.nickName.empty() ? user.account : user.nickName + L"(" + user.account + L")";
    m_mainWnd->SetControlText("user", display::EscapeControls(platform::WideToUtf8(name)));
    m_mainWnd->ApplyLayout(Layout::LoggedIn);
}

void CSignInShown::OnLogoutResponse(const PayloadPtr& payload) {
    if (payload && payload->code == 0 && m_mainWnd) m_mainWnd->ApplyLayout(Layout::LoggedOut);
}

void CSignInShown::SayIfRefused() const {
    if (SignInComponentRefused())
        MessageBoxModeless(Parent(), platform::Tr(text::kSsoInitFailedBox),
                           platform::Tr(text::kSsoInitFailedCaption));
}

// The component's own reason (curl's, the server's) goes to the debug output
// only. The window stays signed out.
void CSignInShown::ShowFailure(int code) const {
    if (const std::string reason = SignInLastError(); !reason.empty())
        platform::OutputDebugString("sign-in component: " + reason);
    // Appended, not "\n" + reason: GCC 12 at -O3 warns (-Wrestrict) on that operator+.
    std::string message = platform::TrFormat(text::kLoginFailedFormat, code);
    message.append("\n").append(display::SignInFailureText(code));
    MessageBoxModeless(Parent(), message, platform::Tr(text::kLoginCaption));
}

}  // namespace Tarsk
