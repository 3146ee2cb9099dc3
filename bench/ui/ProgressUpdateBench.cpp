// The UI thread's work for one progress update: the main frame controller
// turns a StatisticLoaded event into the bar, the speed and the size/time
// texts of the real main window (real skin, real GTK), and GTK lays out and
// draws what changed. Run under a display (bench/ui/ui_bench.py starts Xvfb).
//   bench_ui_progress [updates]
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/EventIds.h"
#include "core/Events.h"
#include "model/ZELStatistic.h"
#include "platform/MessageWindow.h"
#include "platform/ProgramDirectory.h"
#include "skinlib/PaintManager.h"
#include "ui/desktop/MainFrmController.h"
#include "ui/desktop/MainfrmWnd.h"

int main(int argc, char** argv) {
    const int updates = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("bench_ui_progress: no display (run it through bench/ui/ui_bench.py)\n", stderr);
        return 1;
    }
    platform::AttachUiThread();
    skinlib::CPaintManagerUI::SetResourcePath(platform::GetProgramDirectory() / "skin");
    platform::HWND sink =
        platform::CreateMessageWindow([](platform::UINT, platform::WPARAM, platform::LPARAM,
                                         bool&) -> platform::LRESULT { return 0; });
    Tarsk::CMainfrmWnd window(nullptr, sink, skinlib::UILIB_ZIP, "ZELRes_Tarsk.zip");
    window.Create(nullptr, "ZELite", skinlib::WS_OVERLAPPEDWINDOW, 0, 0, 0, 100, 100);
    window.ApplyLayout(Tarsk::Layout::DownloadingFirst);
    window.ShowWindow(true);
    Tarsk::CMainFrmController controller;
    controller.SetWindows(&window, nullptr);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);

    ferrovane::tagZELStatistic statistic;
    statistic.total_size = 6.0 * (1 << 30);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(updates));
    for (int i = 0; i < updates; ++i) {
        statistic.complete_size = statistic.total_size * i / updates;
        statistic.estimated_progress = static_cast<double>(i) / updates;
        statistic.byte_progress = statistic.estimated_progress;
        statistic.speed = 300 + static_cast<std::uint32_t>(i % 900);
        auto payload = ferrovane::MakeEvent<ferrovane::ev::kStatisticLoaded>(statistic);
        const auto start = std::chrono::steady_clock::now();
        controller.Session().OnStatisticLoaded(payload);
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[static_cast<std::size_t>(q * (micros.size() - 1))];
    };
    std::printf(
        "progress update on the UI thread (%d updates): p50 %.0f us, p95 %.0f us, max %.0f us\n",
        updates, at(0.5), at(0.95), micros.back());
    window.DestroyWindow();
    platform::ShutdownMessageWindows();
    return 0;
}
