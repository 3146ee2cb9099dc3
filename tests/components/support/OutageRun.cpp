#include "OutageRun.h"

#include <filesystem>
#include <optional>
#include <string>

#include "TestSupport.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kFileSize = 4u << 20;
// Four connections at 256 KiB/s each: the outage strikes mid-transfer.
constexpr const char* kPath = "/file.bin";
constexpr const char* kQuery = "?throttle=262144";

std::optional<Clock::time_point> FirstProgressAfter(const EngineRecorder& engine,
                                                    std::uint32_t handle, Clock::time_point from) {
    for (const EngineRecorder::Event& event : engine.Events()) {
        if (event.handle == handle && event.when >= from &&
            (event.kind == nimbradl::kNotifyProgress || event.kind == nimbradl::kNotifyComplete)) {
            return event.when;
        }
    }
    return std::nullopt;
}

}  // namespace

OutageOutcome DownloadThroughOutage(std::chrono::seconds outage) {
    TempDir serverDir;
    TempDir downloadDir;
    const std::string md5 = WriteRandomFile(serverDir / "file.bin", kFileSize, 25);
    std::optional<FileServer> server(std::in_place, serverDir.Path());
    const int port = server->Port();
    const std::string url = server->Url(std::string(kPath) + kQuery);
    const std::filesystem::path target = downloadDir / "file.bin";

    OutageOutcome outcome;
    EngineRecorder engine;
    const std::uint32_t handle = engine.Start(url, target, 4);
    if (handle == 0 || !engine.WaitForProgress(handle, kFileSize / 4)) {
        return outcome;
    }
    const std::uint64_t servedBefore = server->BytesSent(kPath);
    server.reset();  // SIGKILL: every connection is cut, every new one refused
    const Clock::time_point stopped = Clock::now();
    const EngineRecorder::Event early = engine.WaitForEnd(handle, outage);
    outcome.endedDuringOutage = IsEnd(early);
    for (const EngineRecorder::Event& event : engine.Events()) {
        outcome.toldWaiting |= event.handle == handle && event.when >= stopped &&
                               event.kind == nimbradl::kNotifyWaiting;
    }
    if (outcome.endedDuringOutage) {
        outcome.end = early;
        return outcome;
    }
    server.emplace(serverDir.Path(), std::vector<std::string>{"--port", std::to_string(port)});
    const Clock::time_point returned = Clock::now();
    outcome.end = engine.WaitForEnd(handle, 60s);
    if (const auto resumed = FirstProgressAfter(engine, handle, returned)) {
        outcome.resumedAfter = *resumed - returned;
    }
    outcome.servedPerByte =
        static_cast<double>(servedBefore + server->BytesSent(kPath)) / kFileSize;
    outcome.fileCorrect = Md5OfFile(target) == md5;
    return outcome;
}

}  // namespace testsupport
