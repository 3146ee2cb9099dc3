// Where the download controller finds helpers: machines of the local network
// that share the same game. A helper is trusted with nothing: a task that
// fetches from one has the publisher's URL as its fallback, and the engine
// checks every byte against the list's MD5 (SetTaskFallback). The front end
// gives the controller one; without it every file comes from the publisher.
#pragma once

#include <string>

#include "model/RegTask.h"

namespace COMMON {

class IHelperSource {
public:
    virtual ~IHelperSource() = default;
    // The URL a helper serves `task`'s file at, or "" (none heard, helpers
    // turned off, or a file nothing could check: no MD5 or no size).
    virtual std::string HelperUrlFor(const ferrovane::tagRegTask& task) = 0;
    // True while a first task is worth holding back: helpers are on, the
    // listening began less than one announcement interval and a half ago and
    // the game still needs enough to make the wait worth it.
    virtual bool StillListening() = 0;
    // The helper behind `helperUrl` failed, stalled or lied: it is not asked
    // again in this run.
    virtual void Drop(const std::string& helperUrl) = 0;
};

}  // namespace COMMON
