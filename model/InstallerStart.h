// How a start of the installer ended: what the configuration module tells the
// front ends (SetupLaunchResult: `code` this value, `value1` the system's
// error of a failed start, `text` the installer's file name).
#pragma once

#include <cstdint>

namespace ferrovane {

enum class InstallerStartResult : std::int32_t {
    Started = 0,
    // No task to start, or no file for it (the log says which).
    NoInstaller = 1,
    // The list names it at a plain http address without an MD5: nothing
    // vouches for the bytes that arrived.
    NoDigestOverPlainHttp = 2,
    // It came over verified HTTPS without an MD5, but no digest of what
    // arrived was kept (an older run, a file found in the folder).
    DigestNotKept = 3,
    // Missing, a link, not a regular file, or unreadable.
    NotARegularFile = 4,
    // Its bytes are not the ones verified (a replacement of the same size).
    DigestMismatch = 5,
    // Verified, but the system would not start it (`value1`: errno).
    LaunchFailed = 6,
};

}  // namespace ferrovane
