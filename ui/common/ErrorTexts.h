// Failures of libraries in the player's words: every front end says the kind
// of failure (cannot reach the server, wrong account or password, disk full,
// folder not writable…) in the run's language; the library's own text (curl's,
// the server's, strerror's) goes to the log or the debug output only.
#pragma once

#include <string>

#include "system/FileSystemErrors.h"

namespace ferrovane::display {

// The sentence for a result code of the sign-in component (vsso_result); a
// code it does not know gives the general "登录失败".
std::string SignInFailureText(int code);

// File system failures: FileSystemErrorText (system/FileSystemErrors.h).

}  // namespace ferrovane::display
