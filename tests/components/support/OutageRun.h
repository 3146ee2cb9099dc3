// A throttled download through the engine whose file server is stopped for a
// while and started again on the same port: a link that refuses every
// connection for the whole outage, then comes back.
#pragma once

#include <chrono>
#include <cstdint>

#include "EngineRecorder.h"

namespace testsupport {

struct OutageOutcome {
    EngineRecorder::Event end{};
    // The task ended while the server was gone (it must wait instead).
    bool endedDuringOutage = false;
    // The task told it was waiting for the network while the server was gone.
    bool toldWaiting = false;
    // From the server's return to the first progress report (reports come
    // once a second, so this is up to a second more than the resumption).
    std::chrono::duration<double> resumedAfter{};
    // Bytes the server sent per byte of the file, both of its lives together.
    double servedPerByte = 0;
    bool fileCorrect = false;
};

OutageOutcome DownloadThroughOutage(std::chrono::seconds outage);

}  // namespace testsupport
