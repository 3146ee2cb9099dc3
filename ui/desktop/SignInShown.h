// The main window's sign-in line: who is signed in, or the box that says why
// a sign-in failed (its code and the kind of failure in the player's words).
#pragma once

#include <functional>
#include <memory>

#include "core/CallBackInfo.h"
#include "core/EventSource.h"
#include "ui/desktop/MainfrmWnd.h"

namespace Tarsk {

class CSignInShown : public ferrovane::CValidityMarker {
public:
    using PayloadPtr = std::shared_ptr<ferrovane::CBasicCallBackInfo>;

    void Init(ferrovane::IEventSource& source);
    void SetWindow(CMainfrmWnd* mainWindow) { m_mainWnd = mainWindow; }

    // A sign-in component that is there but refused to start: the box says so.
    void SayIfRefused() const;
    void OnLoginResponse(const PayloadPtr& payload);
    void OnLogoutResponse(const PayloadPtr& payload);

private:
    void ShowFailure(int code) const;
    GtkWindow* Parent() const { return m_mainWnd ? m_mainWnd->GetGtkWindow() : nullptr; }

    CMainfrmWnd* m_mainWnd = nullptr;
};

}  // namespace Tarsk
