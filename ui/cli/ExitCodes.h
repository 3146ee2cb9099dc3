// Exit codes of ferrovane-cli.
#pragma once

namespace ferrovane::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitDownloadError = 2;
inline constexpr int kExitFolderError = 3;
inline constexpr int kExitSetupError = 4;  // no game configuration, no engine
inline constexpr int kExitInterrupted = 130;

}  // namespace ferrovane::cli
