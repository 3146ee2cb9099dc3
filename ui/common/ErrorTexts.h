// Failures of libraries in the player's words: every front end says the kind
// of failure (cannot reach the server, wrong account or password, disk full,
// folder not writable…) in the run's language; the library's own text (curl's,
// the server's, strerror's) goes to the log or the debug output only.
#pragma once

#include <string>

namespace ferrovane::display {

// The sentence for a result code of the sign-in component (vsso_result); a
// code it does not know gives the general "登录失败".
std::string SignInFailureText(int code);

// What a file system error (an errno value) means for a file or folder:
// "没有写入权限", "磁盘空间不足", …; an unknown one gives its number.
std::string FileSystemErrorText(int error);

}  // namespace ferrovane::display
