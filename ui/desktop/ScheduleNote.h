// The main window's line for the player's speed schedule: while one is kept,
// the bottom line says which of its rules holds now and the limit in force,
// "限速 100KB/S（时间表 01:00-07:00=100）" (ui/common/DisplayText.h). It
// follows the clock: looked at once a second, and at once when the download
// module applies a limit (it re-decides right after each boundary) or the
// settings are saved. Shown where the bottom line is free: before the start
// and while downloading.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "core/CallBackInfo.h"
#include "core/EventSource.h"
#include "platform/UiTimer.h"

namespace Tarsk {

class CMainFrmController;
class CMainfrmWnd;

class CScheduleNote : public ferrovane::CValidityMarker {
public:
    CScheduleNote() = default;
    ~CScheduleNote() = default;
    CScheduleNote(const CScheduleNote&) = delete;
    CScheduleNote& operator=(const CScheduleNote&) = delete;

    void Init(ferrovane::IEventSource* eventSource, const CMainFrmController* controller,
              CMainfrmWnd* window);

private:
    using PayloadPtr = std::shared_ptr<ferrovane::CBasicCallBackInfo>;
    void OnLimitApplied(const PayloadPtr& payload);
    void OnSettingSaved(const PayloadPtr& payload);
    void Update();

    const CMainFrmController* m_controller = nullptr;
    CMainfrmWnd* m_window = nullptr;
    unsigned m_limit = 0;                // KB/s last applied; 0: none yet
    std::optional<std::string> m_saved;  // the schedule saved in this run
    std::string m_text;                  // what the line shows
    bool m_shown = false;
    platform::CUiTimer m_tick;
};

}  // namespace Tarsk
