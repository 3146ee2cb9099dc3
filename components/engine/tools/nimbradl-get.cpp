// nimbradl-get: downloads one URL with the engine alone and prints its
// notifications. Exit status: 0 complete, the engine's error code, 200 + kind
// for task error notifications, 2 for a usage error, 130 when interrupted
// (the partial file is kept for a later resume).
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "nimbradl/NimbraEngine.h"

namespace {

struct Options {
    std::string url;
    std::string path;
    int connections = 10;
    int timeoutSeconds = 20;
    std::uint32_t limitKilobytes = 0;
    std::uint64_t expectedSize = 0;
    std::string expectedMd5;
    bool quiet = false;
    bool singleConnection = false;
    bool background = false;  // background mode: little delay added at the bottleneck
    // The folder every save path lies in (nothing below it is followed); empty: each path's parent.
    std::string folder;
    // One download per line: URL SAVE_PATH [SIZE [MD5]], one after another in one engine.
    std::string listPath;
};

struct Job {
    std::string url;
    std::string path;
    std::uint64_t expectedSize = 0;
    std::string expectedMd5;
};

const char* ErrorText(std::uint32_t code) {
    switch (code) {
        case nimbradl::kErrorDiskFull:
            return "disk full";
        case nimbradl::kErrorDigestMismatch:
            return "digest mismatch after repair";
        case nimbradl::kErrorFileIo:
            return "file read/write error";
        case nimbradl::kErrorUrlMissing:
            return "URL not found on the server (404/410)";
        case nimbradl::kErrorRangeBeyondLength:
            return "range beyond the file's length";
        case nimbradl::kErrorAllocation:
            return "file space could not be allocated";
        case nimbradl::kErrorTargetExists:
            return "target exists and cannot be replaced (or the partial name is a link or not a "
                   "plain file)";
        case nimbradl::kErrorSizeMismatch:
            return "size mismatch";
        case nimbradl::kErrorNetwork:
            return "network failure after retries";
        case nimbradl::kErrorFileLocked:
            return "the partial file is being written by another program; nothing was written";
        case nimbradl::kErrorFetchBound:
            return "the file cannot be had within its bounds (too large for an unknown size, too "
                   "many bytes fetched, or cut short through every retry)";
        default:
            return "unknown error";
    }
}

const char* KindText(std::uint32_t kind) {
    switch (kind) {
        case nimbradl::kNotifyServerError:
            return "server kept answering with an error status";
        case nimbradl::kNotifyBadUrl:
            return "URL cannot be fetched";
        case nimbradl::kNotifyTlsError:
            return "TLS failure";
        default:
            return "task error";
    }
}

class Printer final : public nimbradl::NimbraEngineCallback {
public:
    explicit Printer(bool quiet) : m_quiet(quiet) {}
    void OnTaskNotify(std::uint32_t, std::uint32_t kind, const std::uint32_t info[3]) override {
        switch (kind) {
            case nimbradl::kNotifyProgress:
                if (!m_quiet) {
                    std::printf("progress %u %u %u\n", info[0], info[1], info[2]);
                    std::fflush(stdout);
                }
                return;
            case nimbradl::kNotifyWaiting:
                // Said even when quiet: the run is not stuck, the link is down.
                std::printf("waiting %u %u\n", info[0], info[1]);
                std::fflush(stdout);
                return;
            case nimbradl::kNotifyVerifying:
                if (!m_quiet && info[1] != 0) {
                    std::printf("verify %u\n",
                                static_cast<unsigned>(std::uint64_t{info[0]} * 100 / info[1]));
                    std::fflush(stdout);
                }
                return;
            case nimbradl::kNotifyComplete:
                std::printf("complete %u\n", info[1]);
                std::fflush(stdout);
                Finish(0);
                return;
            default:
                std::fprintf(stderr, "nimbradl-get: task error %u: %s\n", kind, KindText(kind));
                Finish(200 + static_cast<int>(kind));
        }
    }
    void OnTaskError(std::uint32_t, std::uint32_t code) override {
        std::fprintf(stderr, "nimbradl-get: error %u: %s\n", code, ErrorText(code));
        Finish(static_cast<int>(code));
    }
    void OnSwitchXF(std::uint32_t) override {}

    std::atomic<int> result{-1};

    void Reset() { result.store(-1); }

    // Waits up to `timeout` for the task's end; its status, or -1.
    int WaitForEnd(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        m_ended.wait_for(lock, timeout, [this] { return result.load() >= 0; });
        return result.load();
    }

private:
    void Finish(int code) {
        {
            std::lock_guard lock(m_mutex);
            int expected = -1;
            result.compare_exchange_strong(expected, code);
        }
        m_ended.notify_all();
    }
    bool m_quiet;
    std::mutex m_mutex;
    std::condition_variable m_ended;
};

void Usage() {
    std::fprintf(
        stderr,
        "usage: nimbradl-get [--connections N] [--limit KB/s] [--timeout S] [--single] "
        "[--background] "
        "[--size BYTES] [--md5 HEX] [--folder DIR] [--quiet] URL SAVE_PATH\n"
        "       nimbradl-get [options] --list FILE   (lines: URL SAVE_PATH [SIZE [MD5]])\n");
}

bool ParseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--connections" && hasValue) {
            options.connections = std::atoi(argv[++i]);
        } else if (arg == "--limit" && hasValue) {
            options.limitKilobytes =
                static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--timeout" && hasValue) {
            options.timeoutSeconds = std::atoi(argv[++i]);
        } else if (arg == "--size" && hasValue) {
            options.expectedSize = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--md5" && hasValue) {
            options.expectedMd5 = argv[++i];
        } else if (arg == "--folder" && hasValue) {
            options.folder = argv[++i];
        } else if (arg == "--list" && hasValue) {
            options.listPath = argv[++i];
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--single") {
            options.singleConnection = true;
        } else if (arg == "--background") {
            options.background = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (!options.listPath.empty()) {
        return positional.empty();
    }
    if (positional.size() != 2) {
        return false;
    }
    options.url = positional[0];
    options.path = positional[1];
    return true;
}

bool ReadJobs(const Options& options, std::vector<Job>& jobs) {
    if (options.listPath.empty()) {
        jobs.push_back({options.url, options.path, options.expectedSize, options.expectedMd5});
        return true;
    }
    std::ifstream list(options.listPath);
    if (!list) {
        std::fprintf(stderr, "nimbradl-get: cannot read %s\n", options.listPath.c_str());
        return false;
    }
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        Job job;
        if (!(fields >> job.url >> job.path)) {
            continue;
        }
        fields >> job.expectedSize >> job.expectedMd5;
        jobs.push_back(std::move(job));
    }
    return true;
}

// One download to its end; the exit status it stands for.
int RunJob(nimbradl::NimbraEngine& engine, Printer& printer, const Options& options, const Job& job,
           const sigset_t& signals) {
    printer.Reset();
    const std::uint32_t handle = engine.CreateTask(job.url.c_str(), job.path.c_str(), 1, "", 0);
    if (handle == 0) {
        std::fprintf(stderr, "nimbradl-get: the task could not be created\n");
        return 2;
    }
    if (engine.ExpectTask(handle, job.expectedSize, job.expectedMd5.c_str()) == 0) {
        std::fprintf(stderr, "nimbradl-get: --md5 needs 32 hex digits\n");
        engine.RemoveTask(handle);
        return 2;
    }
    if (!options.folder.empty() && engine.SetTaskFolder(handle, options.folder.c_str()) == 0) {
        std::fprintf(stderr, "nimbradl-get: %s is not a name below --folder\n", job.path.c_str());
        engine.RemoveTask(handle);
        return 2;
    }
    // Tuned before the start: the first request then knows the connection
    // count (one connection asks for the whole file at once).
    engine.TuneTask(handle, options.connections, options.timeoutSeconds);
    engine.StartTask(handle);

    // The end wakes this thread at once; signals are looked at between waits.
    const timespec noWait{0, 0};
    int status = -1;
    while ((status = printer.WaitForEnd(std::chrono::milliseconds(100))) < 0) {
        if (sigtimedwait(&signals, nullptr, &noWait) > 0) {
            status = 130;
            break;
        }
    }
    engine.RemoveTask(handle);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage();
        return 2;
    }
    // Signals are taken by this thread only, so an interrupt saves the resume data.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Printer printer(options.quiet);
    nimbradl::NimbraEngine* engine = NimbraDLCreateEngine();
    std::vector<char> block(nimbradl::kInitBlockSize, 0);
    const std::int32_t layout = nimbradl::kInitBlockLayout;
    std::memcpy(block.data() + 4, &layout, sizeof layout);
    if (engine == nullptr || engine->Setup(nimbradl::kInterfaceVersion) == 0) {
        std::fprintf(stderr, "nimbradl-get: the engine could not be created\n");
        return 2;
    }
    engine->RegisterCallback(&printer);
    if (engine->Initialize(block.data(), block.size()) == 0) {
        std::fprintf(stderr, "nimbradl-get: the engine could not start\n");
        engine->Release();
        return 2;
    }
    engine->SetMode(options.singleConnection ? nimbradl::kModeSingleConnection
                                             : nimbradl::kModeSegmented);
    engine->SetSpeedLimit(nimbradl::kGlobalScope, options.limitKilobytes);
    engine->SetBackgroundMode(options.background ? 1 : 0);
    std::vector<Job> jobs;
    if (!ReadJobs(options, jobs)) {
        engine->Release();
        return 2;
    }
    int status = 0;
    for (const Job& job : jobs) {
        status = RunJob(*engine, printer, options, job, signals);
        if (status != 0) {
            break;
        }
    }
    engine->Stop();
    engine->Release();
    return status;
}
