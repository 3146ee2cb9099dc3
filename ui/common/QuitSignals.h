// The signals after which both programs stop the download, save where it
// stands and exit the orderly way, as the end of a session asks: Ctrl-C,
// SIGTERM (a kill's default, the session manager), and SIGHUP (the terminal
// was closed or the login session ended). None of them may cut the saves
// short: a run ended by any of them continues where it stood.
#pragma once

#include <csignal>

namespace ferrovane {

inline constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace ferrovane
