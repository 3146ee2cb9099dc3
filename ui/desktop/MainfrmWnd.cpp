#include "ui/desktop/MainfrmWnd.h"

#include <gdk/gdkx.h>

#include <cstdlib>
#include <sstream>

#include "core/EventIds.h"
#include "platform/DebugOutput.h"
#include "platform/TextConversion.h"
#include "ui/common/DisplayText.h"
#include "ui/desktop/DesktopTexts.h"
#include "ui/desktop/NotifyIcon.h"
#include "ui/desktop/OwnedText.h"
#include "ui/desktop/WebkitWnd.h"

namespace Tarsk {

using namespace ferrovane;

namespace {
constexpr const char* kGifts[] = {"gift1", "gift2", "gift3"};
}

const std::vector<LayoutRule>& LayoutRules() {
    static const std::vector<LayoutRule> rules = {
        {Layout::StartButtonFresh,
         {"download", "dir", "chgdir"},
         {"continue_download", "pgress", "pause", "continue", "setup", "retry", "openfolder",
          "changedir", "verify", "speeddetail", "remaintime", "verifydetail", "errordetail"}},
        {Layout::StartButtonContinue,
         {"continue_download", "dir", "chgdir"},
         {"download", "pgress", "pause", "continue", "setup", "retry", "openfolder", "changedir",
          "verify", "speeddetail", "remaintime", "verifydetail", "errordetail"}},
        {Layout::DownloadingFirst,
         {"pgress", "pause", "gift1", "gift2", "gift3", "speeddetail", "remaintime"},
         {"download", "continue_download", "chgdir", "dir", "continue", "verifydetail", "setup",
          "retry", "openfolder", "changedir", "verify", "errordetail"}},
        {Layout::DownloadingContinue,
         {"speeddetail", "remaintime", "pause", "gift1", "gift2", "gift3"},
         {"verifydetail", "continue", "setup", "retry", "openfolder", "changedir", "verify",
          "errordetail"}},
        {Layout::Paused,
         {"continue", "changedir", "gift1", "gift2", "gift3"},
         {"speeddetail", "verifydetail", "remaintime", "pause", "setup", "retry", "openfolder",
          "verify", "errordetail"}},
        {Layout::Complete,
         {"pgress", "setup", "openfolder", "changedir", "verify", "gift1", "gift2", "gift3"},
         {"download", "continue_download", "chgdir", "dir", "speeddetail", "verifydetail",
          "remaintime", "pause", "continue", "retry", "errordetail"}},
        {Layout::Verifying, {"verifydetail"}, {"speeddetail", "remaintime", "errordetail"}},
        {Layout::Checking,
         {"pgress", "verifydetail"},
         {"download", "continue_download", "chgdir", "dir", "pause", "continue", "setup", "retry",
          "openfolder", "changedir", "verify", "speeddetail", "remaintime", "errordetail"}},
        {Layout::Error,
         {"pgress", "errordetail", "retry", "openfolder", "changedir", "gift1", "gift2", "gift3"},
         {"download", "continue_download", "chgdir", "dir", "pause", "continue", "setup", "verify",
          "speeddetail", "remaintime", "verifydetail"}},
        {Layout::LoggedIn, {"user", "loginlogo", "logout"}, {"login"}},
        {Layout::LoggedOut, {"login"}, {"user", "loginlogo", "logout"}},
    };
    return rules;
}

const char* LayoutName(Layout layout) {
    switch (layout) {
        case Layout::StartButtonFresh:
            return "start-fresh";
        case Layout::StartButtonContinue:
            return "start-continue";
        case Layout::DownloadingFirst:
            return "downloading-first";
        case Layout::DownloadingContinue:
            return "downloading-continue";
        case Layout::Paused:
            return "paused";
        case Layout::Complete:
            return "complete";
        case Layout::Verifying:
            return "verifying";
        case Layout::Checking:
            return "checking";
        case Layout::Error:
            return "error";
        case Layout::LoggedIn:
            return "logged-in";
        case Layout::LoggedOut:
            return "logged-out";
    }
    return "?";
}

CMainfrmWnd::CMainfrmWnd(GdkPixbuf* icon, platform::HWND eventWindow,
                         skinlib::UILIB_RESOURCETYPE type, std::string archive)
    : m_icon(icon ? GDK_PIXBUF(g_object_ref(icon)) : nullptr),
      m_eventWindow(eventWindow),
      m_resourceType(type),
      m_archive(std::move(archive)) {}

CMainfrmWnd::~CMainfrmWnd() {
    m_menu.reset();
    if (m_icon) g_object_unref(m_icon);
}

void CMainfrmWnd::Post(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    platform::PostMessage(m_eventWindow, message, wParam, lParam);
}

void CMainfrmWnd::AskToQuit() { Post(ui::kMenuQuit); }

platform::LRESULT CMainfrmWnd::OnCreate(skinlib::UINT msg, platform::WPARAM wParam,
                                        platform::LPARAM lParam, bool& handled) {
    m_style &= 0xFEFEFFFFu;  // no maximise
    const platform::LRESULT result = WindowImplBase::OnCreate(msg, wParam, lParam, handled);
    if (m_icon) gtk_window_set_icon(GetGtkWindow(), m_icon);
    ReadGifts();
    return result;
}

// A gift's user data: "threshold;…;address", empty pieces skipped. A
// threshold of 0 or one that does not parse keeps the default.
void CMainfrmWnd::ReadGifts() {
    for (int i = 0; i < 3; ++i) {
        skinlib::CControlUI* gift = FindControl(kGifts[i]);
        if (!gift) continue;
        std::vector<std::string> pieces;
        std::istringstream data(gift->GetUserData());
        std::string piece;
        while (std::getline(data, piece, ';'))
            if (!piece.empty()) pieces.push_back(piece);
        m_giftHasData[i] = !pieces.empty();
        if (pieces.empty()) continue;
        char* end = nullptr;
        const unsigned long threshold = std::strtoul(pieces.front().c_str(), &end, 0);
        if (threshold > 0 && threshold <= 100)
            m_giftThresholds[i] = static_cast<unsigned>(threshold);
        m_giftAddresses[i] = pieces.back();
    }
}

void CMainfrmWnd::InitWindow() { platform::OutputDebugString("CMainfrmWnd::InitWindow"); }

platform::LRESULT CMainfrmWnd::OnClose(skinlib::UINT, platform::WPARAM, platform::LPARAM,
                                       bool& handled) {
    Post(ui::kCloseClick);
    handled = true;  // the controller decides: hide, or exit
    return 0;
}

platform::LRESULT CMainfrmWnd::OnSize(skinlib::UINT, platform::WPARAM, platform::LPARAM,
                                      bool& handled) {
    handled = false;
    PlaceWebkitWnd();
    return 0;
}

platform::LRESULT CMainfrmWnd::OnSysCommand(skinlib::UINT msg, platform::WPARAM wParam,
                                            platform::LPARAM lParam, bool& handled) {
    if ((wParam & 0xFFF0) == skinlib::SC_MAXIMIZE) return 0;
    return WindowImplBase::OnSysCommand(msg, wParam, lParam, handled);
}

platform::LRESULT CMainfrmWnd::HandleCustomMessage(skinlib::UINT msg, platform::WPARAM,
                                                   platform::LPARAM, bool& handled) {
    if (msg == skinlib::WM_QUERYENDSESSION) Post(ui::kQueryEndSession);
    handled = false;
    return 0;
}

skinlib::CControlUI* CMainfrmWnd::CreateControl(const std::string& className) {
    if (g_ascii_strcasecmp(className.c_str(), "wkeWebkit") == 0) return new CWkeWebkitUI;
    return nullptr;
}

void CMainfrmWnd::Notify(skinlib::TNotifyUI& msg) {
    if (msg.sType == "menuclick") {
        PostMenuClick(msg.lParam);
        return;
    }
    if (msg.sType != "click") return;
    static const std::vector<std::pair<const char*, platform::UINT>> kClicks = {
        {"setting", ui::kSettingClick},   {"min", ui::kMinimizeClick},
        {"close", ui::kCloseClick},       {"chgdir", ui::kChangeDirClick},
        {"download", ui::kDownloadClick}, {"continue_download", ui::kDownloadClick},
        {"login", ui::kLoginClick},       {"logout", ui::kLogoutClick},
        {"pause", ui::kPauseClick},       {"continue", ui::kContinueClick},
        {"setup", ui::kSetupClick},       {"openfolder", ui::kOpenFolderClick},
        {"retry", ui::kDownloadClick},    {"changedir", ui::kChangeDirClick},
        {"verify", ui::kVerifyClick},     {"fullspeed", ui::kFullSpeedClick},
    };
    for (const auto& [name, message] : kClicks) {
        if (msg.senderName == name) {
            Post(message);
            return;
        }
    }
    for (int i = 0; i < 3; ++i)
        if (msg.senderName == kGifts[i]) PostGiftClick(i);
}

// The skin's menu items by their names, whatever their order: the popup's
// choice, the tray host's own menu and the test hook all name an index of
// the skin's menu file.
void CMainfrmWnd::PostMenuClick(platform::LPARAM index) {
    const auto menu = skinlib::ReadMenuDefinition(COMMON::kNotifyMenuFile);
    if (!menu || index < 0 || static_cast<std::size_t>(index) >= menu->items.size()) return;
    const std::string& item = menu->items[static_cast<std::size_t>(index)].name;
    static const std::vector<std::pair<const char*, platform::UINT>> kItems = {
        {"menu_show", ui::kShowMainWindow},
        {"menu_verify", ui::kVerifyClick},
        {"menu_quit", ui::kMenuQuit},
    };
    for (const auto& [name, message] : kItems)
        if (item == name) Post(message);
}

void CMainfrmWnd::PostGiftClick(int index) {
    if (!m_giftHasData[index]) return;
    PostOwnedTexts(m_eventWindow, ui::kOpenUrl1, platform::Utf8ToWide(m_giftAddresses[index]));
}

void CMainfrmWnd::ApplyLayout(Layout layout) {
    const std::string focused = FocusedTabControl();
    for (const LayoutRule& rule : LayoutRules()) {
        if (rule.layout != layout) continue;
        if (layout == Layout::LoggedIn)
            if (auto* logo = FindControl("loginlogo")) logo->SetFixedHeight(kLoginLogoHeight);
        for (const char* name : rule.shown) ShowControl(name, true);
        for (const char* name : rule.hidden) ShowControl(name, false);
    }
    // A button that hid with the keyboard on it hands it on (开始下载 → 暂停).
    if (!focused.empty()) PassFocusOn(focused);
}

void CMainfrmWnd::ShowControl(const char* name, bool show) {
    if (auto* control = FindControl(name)) control->SetVisible(show);
}

void CMainfrmWnd::SetControlText(const char* name, const std::string& text) {
    if (auto* control = FindControl(name)) control->SetText(text);
}

void CMainfrmWnd::SetProgressToolTip(const std::string& text, int width) {
    if (auto* progress = FindControl("pgress")) {
        progress->SetToolTip(text);
        progress->SetToolTipWidth(width);
    }
}

void CMainfrmWnd::ShowProgress(int first, int second) {
    if (auto* progress = dynamic_cast<skinlib::CProgressExUI*>(FindControl("pgress"))) {
        progress->SetValue(0, first, second);
        progress->SetValueText(platform::TrFormat(text::kProgressValue, first / 10));
    }
    UpdateGifts(second);
}

// A gift unlocks when the bytes reach its threshold; a gift that just
// unlocked asks once for the realtime report policy.
void CMainfrmWnd::UpdateGifts(int second) {
    bool newlyAvailable = false;
    for (int i = 0; i < 3; ++i) {
        skinlib::CControlUI* gift = FindControl(kGifts[i]);
        if (!gift) continue;
        const bool wasEnabled = gift->IsEnabled();
        const bool enabled = second >= static_cast<int>(m_giftThresholds[i] * 10);
        gift->SetEnabled(enabled);
        if (!wasEnabled && enabled) newlyAvailable = true;
    }
    if (newlyAvailable) Post(ui::kGiftEnabled);
}

void CMainfrmWnd::ShowSpeed(std::uint32_t base, std::uint32_t extra) {
    if (skinlib::CControlUI* speed = FindControl("speeddetail"))
        speed->SetText(ferrovane::display::SpeedText({base, extra}, speed->GetUserData()));
}

void CMainfrmWnd::ShowSummary(const std::string& averageSpeed, const std::string& sizeAndDuration) {
    SetControlText("speeddetail", averageSpeed);
    SetControlText("remaintime", sizeAndDuration);
}

void CMainfrmWnd::ShowComplete(const std::string& averageSpeed,
                               const std::string& sizeAndDuration) {
    constexpr int kWhole = 1000;
    ShowProgress(kWhole, kWhole);
    ApplyLayout(Layout::Complete);
    ShowSummary(averageSpeed, sizeAndDuration);
    ShowControl("speeddetail", true);
    ShowControl("remaintime", true);
}

void CMainfrmWnd::ShowNote(const char* name, const std::string& text) {
    SetControlText(name, text);
    ShowControl(name, true);
}

// The tray menu opens over the X tray's icon where the host tells its place,
// else at the pointer (X11). Wayland places a menu only beside a surface of
// the program's and tells it nothing of a pointer over the panel: there the
// menu opens over the middle of the main window (with the window hidden the
// tray host's own menu serves).
void CMainfrmWnd::PopupNotifyMenu(const GdkRectangle* iconArea) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    skinlib::MenuAnchor anchor;
    GtkWindow* window = GetGtkWindow();
    GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (GDK_IS_X11_DISPLAY(display)) {
        anchor.window = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
        if (iconArea) {
            anchor.area = *iconArea;
        } else if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &anchor.area.x,
                                    &anchor.area.y);
        }
    } else if (surface && gtk_widget_get_mapped(GTK_WIDGET(window))) {
        anchor.window = surface;
        anchor.area.x = gdk_window_get_width(surface) / 2;
        anchor.area.y = gdk_window_get_height(surface) / 2;
    }
    m_menu = std::make_unique<skinlib::CMenuWnd>();
    m_menu->Init(nullptr, COMMON::kNotifyMenuFile, anchor, &m_pm, nullptr,
                 skinlib::CMenuWnd::kAlignLeft | skinlib::CMenuWnd::kAlignBottom);
}

// A tray host's own menu (the StatusNotifierItem's) chose item `index`:
// the same "menuclick" as a choice in the popup.
void CMainfrmWnd::ChooseNotifyMenuItem(int index) {
    skinlib::TNotifyUI msg{"menuclick", nullptr, "notifymenu", 0, index};
    Notify(msg);
}

void CMainfrmWnd::AttachWebkitWnd(COMMON::CWebkitWnd* webkit) {
    m_webkit = webkit;
    PlaceWebkitWnd();
}

// The web view window sits on the `adv` placeholder; without one it takes
// no place and stays hidden.
void CMainfrmWnd::PlaceWebkitWnd() {
    if (!m_webkit) return;
    skinlib::CControlUI* adv = FindControl("adv");
    if (!adv) return;
    m_webkit->EmbedAt(GTK_FIXED(m_pm.GetRoot()), adv->GetPos());
    UpdateFocusChain();  // the page takes its place in the Tab order
}

}  // namespace Tarsk
