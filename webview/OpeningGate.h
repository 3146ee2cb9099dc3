// How many addresses the view may hand to the player's browser, decided
// without the web engine. The engine's own "user gesture" is not enough:
// script running in a click's handler inherits it, so one click could open
// hundreds of windows (a loop of window.open, .click() on links, location
// changes). Here a press of the player's, as the toolkit delivered it (a
// mouse button on the view, or Return or space while it has the focus),
// grants one opening; the first address that asks for the browser after it
// spends the press, whether it is let through or not; and two openings are
// never less than kMinimumGap apart. The glue (Wke.cpp) feeds it the
// toolkit's events and asks it at every verdict that would open the browser.
#pragma once

#include <chrono>
#include <optional>

namespace ferrovane::web {

class COpeningGate {
public:
    using Clock = std::chrono::steady_clock;

    // How long after its press (or its release, when that comes later) an
    // unused press still grants its opening: the page's answer to the click
    // arrives from the web process, late on a busy machine.
    static constexpr auto kPressLasts = std::chrono::seconds(5);
    // At most one opening per second, whatever presses came.
    static constexpr auto kMinimumGap = std::chrono::seconds(1);

    // A press of the player's; an unused earlier one is replaced, not added.
    void Pressed(Clock::time_point at);
    // Its release: the press lasts from here on when it is still unused.
    void Released(Clock::time_point at);
    // An address asks for the browser now: true when it may go. Spends the
    // press either way.
    bool TakeOpening(Clock::time_point at);

private:
    std::optional<Clock::time_point> m_unusedUntil;  // an unused press, and until when
    std::optional<Clock::time_point> m_lastOpening;
};

}  // namespace ferrovane::web
