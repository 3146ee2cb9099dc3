// Leaving the program from the tray: at once when every task is complete,
// else through the exit dialog (quit now, or keep downloading in the
// background at a chosen speed; start with the session or not).
#pragma once

#include <memory>
#include <string>

#include "core/CallBackInfo.h"
#include "ui/desktop/DialogController.h"
#include "ui/desktop/ExitWnd.h"

namespace COMMON {

class CExitController : public CDialogController {
public:
    using PayloadPtr = std::shared_ptr<ferrovane::CBasicCallBackInfo>;

    CExitController();
    ~CExitController();
    CExitController(const CExitController&) = delete;
    CExitController& operator=(const CExitController&) = delete;

    void Init(platform::HWND parentWnd, ferrovane::IEventSource* eventSource,
              platform::HWND baseWnd, skinlib::UILIB_RESOURCETYPE resourceType,
              std::string archive);

    // Module events.
    void OnTaskStatisticUpdate(const PayloadPtr& payload);
    void OnDownloadStateInit(const PayloadPtr& payload);
    // UI events.
    void OnMenuQuit(platform::WPARAM, platform::LPARAM);
    void OnExitWindow1(platform::WPARAM, platform::LPARAM);
    void OnExitWindow2(platform::WPARAM, platform::LPARAM);

    CExitWnd* ExitWindow() const { return m_exitWnd.get(); }
    // Every file of the folder in use is complete.
    bool AllComplete() const;

private:
    void CloseDialog();
    // To the UI side: the manager ends the message loop; the modules stop after it.
    void SendExit(bool toModulesToo);

    std::unique_ptr<CExitWnd> m_exitWnd;
    bool m_allComplete = false;
    bool m_exitSent = false;  // later quits find the program already leaving
};

}  // namespace COMMON
