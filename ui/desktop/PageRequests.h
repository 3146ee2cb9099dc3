// What the embedded page and the gift links ask of the window: an address
// opened in the player's browser (http(s) and a plain mail address only), a
// message box that does not hold the loop (while one is open, the page's
// further boxes are dropped and counted: a page may script itself in loops),
// and a line of debug output.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>

#include "core/EventSource.h"

namespace Tarsk {

class CPageRequests : public ferrovane::CValidityMarker {
public:
    using ParentWindow = std::function<GtkWindow*()>;

    void Init(ferrovane::IEventSource& source, ParentWindow parent);

    void OnOpenUrl(platform::WPARAM, platform::LPARAM);
    void OnMessageBox(platform::WPARAM, platform::LPARAM);
    void OnDebugOutput(platform::WPARAM, platform::LPARAM);

    // Page messages dropped because a box was still open.
    std::size_t DroppedBoxes() const { return m_droppedBoxes; }

private:
    ParentWindow m_parent;
    std::size_t m_droppedBoxes = 0;
};

}  // namespace Tarsk
