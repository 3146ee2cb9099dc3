// The terminal's sign-in: the sub-commands "login", "logout" and "accounts",
// and the watcher that tells the main controller who is signed in during a
// normal run.
#pragma once

#include <memory>
#include <optional>

#include "core/BaseWnd.h"

namespace ferrovane::cli {

class CCliMainController;

// Exit status of a failed sign-in (the server refused, or could not be reached).
inline constexpr int kExitSignInFailed = 5;

// When argv names an account sub-command, runs it and returns its exit
// status; otherwise nothing (the normal run goes on). `quitFd` becomes
// readable on Ctrl-C / SIGTERM: the prompt and the wait end (status 130).
std::optional<int> RunAccountCommand(int argc, char** argv, int quitFd);

// Shows every LoginResponse / LogoutResponse of the run on `controller`;
// keep the result alive as long as the base window runs.
std::shared_ptr<void> WatchSignIn(Tarsk::CBaseWnd& baseWindow, CCliMainController& controller);

}  // namespace ferrovane::cli
