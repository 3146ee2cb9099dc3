// Checks the game's files in the download folder against the file list: each
// file's size first, then its MD5. Runs on threads of its own (several files
// at once where there is more than one core), reads each file in large
// sequential reads and drops the pages it has read from the page cache, so a
// check of many gigabytes neither evicts what the player uses nor waits for
// the cache. It writes nothing and books nothing: what the damaged files
// mean for the task list is CZELConfigModule::BookDamaged's business.
//
// Any front end drives it the same way: make one with an observer, Start(),
// and take the observer's calls (they come on the checker's threads: a front
// end hands them to its UI thread), Stop() to cancel. The terminal program
// and the window both use it through this interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/ConfigTask.h"

namespace ferrovane {

enum class FileVerdict {
    Good,
    Missing,         // no file (or only its partial download)
    SizeMismatch,    // cut short or longer than the list says
    DigestMismatch,  // right size, wrong bytes
    Unreadable,      // cannot be opened or read, or not a regular file
};

struct VerifiedFile {
    std::string url;
    std::string save_name;
    std::uint64_t expected_size = 0;
    std::uint64_t found_size = 0;
    FileVerdict verdict = FileVerdict::Good;
    std::string detail;            // why it cannot be read
    bool installer = false;        // the file the installer starts from
    bool partial_present = false;  // its partial download (".ttd") is there
};

struct VerifyProgress {
    std::size_t files_done = 0;
    std::size_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    double seconds = 0;  // since the start
};

struct VerifyReport {
    std::vector<VerifiedFile> files;  // in the file list's order
    // Names under the game's folders that the list does not hold (leftover
    // partial downloads of good files among them), relative to the folder.
    // They are reported and left alone.
    std::vector<std::string> not_part_of_game;
    bool stopped = false;  // Stop() came first: the report is not whole
    double seconds = 0;

    std::size_t CountNotGood() const;
};

class IVerifyObserver {
public:
    virtual ~IVerifyObserver() = default;
    // Now and then (about every 100 ms) and once at the end.
    virtual void OnVerifyProgress(const VerifyProgress& progress) = 0;
    // Each file as its check ends, in the order they end.
    virtual void OnFileVerified(const VerifiedFile& file) = 0;
    // Last call, also after Stop().
    virtual void OnVerifyDone(const VerifyReport& report) = 0;
};

// The name of a verdict, as the terminal prints it.
// A message id: shown through platform::Tr.
const char* VerdictText(FileVerdict verdict);

// One file, on the caller's thread; `buffer` of `bufferSize` bytes is the
// read buffer; `progress` gets each chunk's bytes; stops early (verdict
// Good, not whole) when `stop` turns true.
VerifiedFile VerifyFile(const tagConfigTask& task, const std::string& folder, char* buffer,
                        std::size_t bufferSize, const std::atomic<bool>& stop,
                        std::atomic<std::uint64_t>& progress);

class CGameVerifier {
public:
    // `threads` 0: one per core, at most four (more do not make one disk faster).
    CGameVerifier(std::vector<tagConfigTask> tasks, std::string folder, IVerifyObserver& observer,
                  unsigned threads = 0);
    // Stops and waits for the threads.
    ~CGameVerifier();
    CGameVerifier(const CGameVerifier&) = delete;
    CGameVerifier& operator=(const CGameVerifier&) = delete;

    void Start();
    // Returns at once; each thread ends after its current read (a few ms).
    void Stop() { m_stop.store(true); }

private:
    void Run();
    void CheckFiles(std::atomic<std::size_t>& next, const std::vector<std::size_t>& order,
                    VerifyReport& report);
    std::vector<std::string> FilesNotInTheGame() const;

    std::vector<tagConfigTask> m_tasks;
    std::string m_folder;
    IVerifyObserver& m_observer;
    unsigned m_threads;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_bytesDone{0};
    std::atomic<std::size_t> m_filesDone{0};
    std::mutex m_reportLock;  // the observer's per-file calls, one at a time
    std::thread m_thread;
};

}  // namespace ferrovane
