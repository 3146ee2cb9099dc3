// The one door into the login module for the front ends: what they ask of it
// beside the login events (whether its component is there and ready, the
// component's own words for the debug output, forgetting a remembered
// sign-in). Without a login module nothing is there or ready.
#pragma once

#include <string>

namespace ferrovane {

// A login module is registered.
bool SignInRunning();
// The component is loaded and initialised; `reason` says why not.
bool SignInComponentReady(std::string& reason);
// A component could be loaded (whether or not it initialised).
bool SignInComponentFound();
// The component is there but refused to be initialised.
bool SignInComponentRefused();
// Why the last login failed (or, after a success, what was not kept).
std::string SignInLastError();
// The component's word on its last operation (an unsafe or damaged store).
std::string SignInComponentMessage();
// Logins that could not even start (no result will come for them).
int SignInFailedStarts();
// Forgets a remembered sign-in; `reason` says why not.
bool SignInForget(const std::wstring& account, std::string& reason);

}  // namespace ferrovane
