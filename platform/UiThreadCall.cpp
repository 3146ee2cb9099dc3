#include "platform/UiThreadCall.h"

#include <glib.h>

namespace platform {

void RunOnUiThread(std::function<void()> work) {
    auto* queued = new std::function<void()>(std::move(work));
    // Always queued, also from the UI thread itself: the caller finishes what
    // it is doing before the work runs.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace platform
