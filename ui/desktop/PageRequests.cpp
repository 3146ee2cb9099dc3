#include "ui/desktop/PageRequests.h"

#include <string>
#include <utility>

#include "core/EventIds.h"
#include "core/Events.h"
#include "platform/DebugOutput.h"
#include "platform/TextConversion.h"
#include "ui/common/DisplayText.h"
#include "ui/desktop/Dialogs.h"
#include "ui/desktop/OwnedText.h"
#include "webview/NavigationPolicy.h"

namespace Tarsk {

using namespace ferrovane;

void CPageRequests::Init(IEventSource& source, ParentWindow parent) {
    m_parent = std::move(parent);
    using C = CPageRequests;
    source.RegisterUIHandler(ui::kOpenUrl1, this, &C::OnOpenUrl);
    source.RegisterUIHandler(ui::kOpenUrl2, this, &C::OnOpenUrl);
    source.RegisterUIHandler(ui::kOpenUrl3, this, &C::OnOpenUrl);
    source.RegisterUIHandler(ui::kWebOpenUrl, this, &C::OnOpenUrl);
    source.RegisterUIHandler(ui::kWebMessageBox, this, &C::OnMessageBox);
    source.RegisterUIHandler(ui::kWebDebugOutput, this, &C::OnDebugOutput);
}

void CPageRequests::OnOpenUrl(platform::WPARAM wParam, platform::LPARAM) {
    auto address = TakeOwnedText(wParam);
    if (!address || address->empty()) return;
    const std::string url = platform::WideToUtf8(*address);
    if (web::MayOpenInBrowser(url)) OpenWithDesktop(url);
}

void CPageRequests::OnMessageBox(platform::WPARAM wParam, platform::LPARAM lParam) {
    auto text = TakeOwnedText(wParam);
    auto caption = TakeOwnedText(lParam);
    if (!text) return;
    const std::string shown = platform::WideToUtf8(*text);
    const std::string title = caption ? platform::WideToUtf8(*caption) : std::string();
    if (!MessageBoxModeless(m_parent(), shown, title)) ++m_droppedBoxes;
}

void CPageRequests::OnDebugOutput(platform::WPARAM wParam, platform::LPARAM) {
    if (auto text = TakeOwnedText(wParam))
        platform::OutputDebugString(display::EscapeControls(platform::WideToUtf8(*text)));
}

}  // namespace Tarsk
