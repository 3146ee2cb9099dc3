// Moves the game of the folder in use to another folder: every game file and
// partial download (".ttd") there, nothing else. On one file system each file
// is renamed; across file systems each is copied into a staging folder in the
// destination (".ferrovane-move"), flushed, checked (its size; a complete
// file's MD5 against the file list, or, when the original itself differs
// from the list, against the original) and renamed into place. Only then is
// the folder in use switched (reg.db), and only then are the old files
// removed.
//
// Crash safety: before the first byte is written, the move is booked in
// reg.db (IMoveBook::BeginMove); each file placed is added to a list in the
// staging folder, flushed. A run that finds the booking finishes the move:
// files already placed are not copied again, a half copy in the staging
// folder is copied afresh, the switch and the removal follow. Until the
// switch the old folder is whole and in use; after it the new one is. No
// game file of the destination is ever written but by a rename of a checked
// copy, so the program never takes a half copy for a game file.
//
// Refused before anything changes: the destination inside the folder in use
// or the other way round, a destination on another file system without room
// for the copies (config/StorageRoom.h), a destination holding another file
// under a game file's name, a destination that cannot be written.
//
// Runs on a thread of its own; the observer's calls come there (a front end
// hands them to its UI thread). Stop() ends it within one read of a few
// megabytes; the same move started again goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/StorageRoom.h"
#include "model/ConfigTask.h"

namespace ferrovane {

// The folder in the destination that holds copies until they are checked.
inline constexpr const char* kMoveStagingFolder = ".ferrovane-move";

// A move under way, as reg.db books it.
struct PendingMove {
    std::string from;  // both end in '/'
    std::string to;
    bool operator==(const PendingMove&) const = default;
};
// One reg.db text for both folders (a single write books or clears the move).
std::string EncodePendingMove(const PendingMove& move);
std::optional<PendingMove> DecodePendingMove(const std::string& text);

// What the move asks of the owner of reg.db; called on the move's thread.
class IMoveBook {
public:
    virtual ~IMoveBook() = default;
    // Books the move before anything is written. False: nothing may be written.
    virtual bool BeginMove(const PendingMove& move) = 0;
    // The destination is the folder in use from now on. False: not switched.
    virtual bool SwitchToMovedFolder(const std::string& folder) = 0;
    // The move is over (done, or given up before the switch).
    virtual void EndMove() = 0;
};

enum class MoveRefusal {
    Accepted,     // not refused
    SameFolder,   // the destination is the folder in use
    Inside,       // the destination lies inside the folder in use
    Contains,     // the folder in use lies inside the destination
    NotUsable,    // the destination cannot be made or written
    NoRoom,       // not enough room for the copies
    ForeignFile,  // the destination holds another file under a game file's name
};

struct MoveEntry {
    std::string name;  // relative to the folder: a game file or its partial file
    std::uint64_t size = 0;
    bool complete = false;  // a final file of the listed size: its MD5 is checked
    std::string md5;        // the list's, for a complete file
    bool placed = false;    // already in the destination
};

struct MovePlan {
    std::string from;
    std::string to;
    std::vector<MoveEntry> entries;
    std::uint64_t bytesToCopy = 0;  // across file systems, what is not placed yet
    bool sameFileSystem = false;
    bool switched = false;  // a resumed move found the switch done: only the removal is left
    MoveRefusal refusal = MoveRefusal::Accepted;
    std::string refusalName;  // the file in the way
    RoomCheck room;
};

struct MoveProgress {
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::size_t filesDone = 0;
    std::size_t filesTotal = 0;
    double seconds = 0;
};

enum class MoveOutcome { Done, Refused, Stopped, Failed };

struct MoveResult {
    MoveOutcome outcome = MoveOutcome::Failed;
    MovePlan plan;
    std::string failedName;  // the file or folder a failure concerns
    int error = 0;           // its errno; 0 when a check failed (copy differs)
    std::uint64_t bytesCopied = 0;
    double seconds = 0;
};

class IMoveObserver {
public:
    virtual ~IMoveObserver() = default;
    virtual void OnMoveProgress(const MoveProgress& progress) = 0;
    // Last call, also after Stop().
    virtual void OnMoveDone(const MoveResult& result) = 0;
};

// The plan, on the caller's thread: what moves, what is placed already, and
// whether the move is refused. `pending` is the booked move this one goes on
// with, if any. Hashes only files the destination already holds under a game
// file's name and that no booked move placed there.
MovePlan PlanMove(const std::vector<tagConfigTask>& tasks, const std::string& from,
                  const std::string& to, const std::optional<PendingMove>& pending,
                  const std::atomic<bool>& stop);

// The bytes of the game's files and partial files in `folder`: what a move
// of it would carry.
std::uint64_t GameBytesIn(const std::vector<tagConfigTask>& tasks, const std::string& folder);

// The folder as a move keeps it: absolute, normalised, ending in '/'.
std::string MoveFolderName(const std::string& folder);

class CGameMove {
public:
    // `bytesPerSecond` paces the copies (0: as fast as the disks go); only
    // the test build sets it, to catch a move half way.
    CGameMove(std::vector<tagConfigTask> tasks, std::string from, std::string to,
              std::optional<PendingMove> pending, IMoveBook& book, IMoveObserver& observer,
              std::uint64_t bytesPerSecond = 0);
    // Stops and waits for the thread.
    ~CGameMove();
    CGameMove(const CGameMove&) = delete;
    CGameMove& operator=(const CGameMove&) = delete;

    void Start();
    void Stop() { m_stop.store(true); }

private:
    void Run();
    MoveResult Execute(MovePlan plan);
    bool Place(const MovePlan& plan, MoveEntry& entry, MoveResult& result);
    bool Copy(const MovePlan& plan, const MoveEntry& entry, MoveResult& result);
    void Tell(bool force = false);

    std::vector<tagConfigTask> m_tasks;
    std::string m_from;
    std::string m_to;
    std::optional<PendingMove> m_pending;
    IMoveBook& m_book;
    IMoveObserver& m_observer;
    std::uint64_t m_bytesPerSecond;
    std::atomic<bool> m_stop{false};
    MoveProgress m_progress;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_lastTold;
    std::thread m_thread;
};

}  // namespace ferrovane
