// Runs the game-file check over the files named on the command line, as
// `ferrovane-cli verify` does, and prints the seconds it took:
//   bench_verify THREADS FILE...
// Each file is listed with its real size and a digest no file has: the check
// reads and hashes every byte (the verdict is "damaged (digest)").
// bench/storage/verify_bench.py puts it beside md5sum and cat.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "config/GameVerifier.h"

namespace {

class WaitForTheEnd : public ferrovane::IVerifyObserver {
public:
    void OnVerifyProgress(const ferrovane::VerifyProgress&) override {}
    void OnFileVerified(const ferrovane::VerifiedFile&) override {}
    void OnVerifyDone(const ferrovane::VerifyReport& report) override {
        std::lock_guard lock(m_lock);
        m_seconds = report.seconds;
        m_checked = report.CountNotGood();  // every file read to its end: "damaged (digest)"
        m_done = true;
        m_wake.notify_all();
    }
    double Wait() {
        std::unique_lock lock(m_lock);
        m_wake.wait(lock, [this] { return m_done; });
        return m_seconds;
    }
    std::size_t Checked() const { return m_checked; }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    double m_seconds = 0;
    std::size_t m_checked = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: bench_verify THREADS FILE...\n", stderr);
        return 64;
    }
    const unsigned threads = static_cast<unsigned>(std::atoi(argv[1]));
    std::vector<ferrovane::tagConfigTask> tasks;
    for (int i = 2; i < argc; ++i) {
        ferrovane::tagConfigTask task;
        task.url = argv[i];
        task.save_name = std::filesystem::absolute(argv[i]).relative_path().string();
        task.file_size = std::filesystem::file_size(argv[i]);
        task.md5 = std::string(32, '0');
        tasks.push_back(task);
    }
    WaitForTheEnd observer;
    ferrovane::CGameVerifier verifier(tasks, "/", observer, threads);
    verifier.Start();
    const double seconds = observer.Wait();
    std::printf("%.3f %zu\n", seconds, observer.Checked());
    return 0;
}
