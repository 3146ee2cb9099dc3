// What an answer's status and headers mean for a task, before a byte of its
// body is written: accept it (and as what), retry, start over, or fail. A
// decision from what the task knows and what the server said, nothing else,
// so every lie a server may tell is tested without a network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Response.h"

namespace nimbradl {

inline constexpr std::uint64_t kOpenEnd = ~std::uint64_t{0};

// What a task knows when an answer's headers arrive.
struct TaskKnowledge {
    // From the caller (ExpectTask).
    std::optional<std::uint64_t> expectedSize;
    // From earlier answers or the resume record.
    std::optional<std::uint64_t> length;
    std::string etag;
    std::string lastModified;
    // A resume record was loaded and no answer confirmed it yet.
    bool unconfirmedResume = false;
    // Bytes of the file are held (in memory's bookkeeping or the record).
    bool holdsBytes = false;
    bool rangesSupported = false;
    // Without an expected size: the most a file may hold (the cap) and the
    // room its disk has for it (RoomOnDisk). A stated length beyond the cap
    // is refused as more than the file's bound (kErrorFetchBound), one beyond
    // the room as a full disk (kErrorDiskFull), before a byte is written.
    std::uint64_t unknownSizeCap = kOpenEnd;
    std::uint64_t roomOnDisk = kOpenEnd;
};

enum class AnswerAction {
    // A 200 to the first request: the one stream of the whole file.
    WholeFile,
    // The first request's 206: adopts the file's size and validators, or
    // confirms those of the resume record.
    FirstRange,
    // A later 206 for the range asked.
    Range,
    // A 200 on a task that already takes the whole file in one stream.
    Continue,
    // A 416 to the first request stating an empty file: nothing to fetch.
    EmptyFile,
    // An error status or a refused encoding: retried within the budget.
    Retry,
    // The file changed on the server: empty the partial file and start over.
    Restart,
    // Ends the task with `code`.
    Fail,
};

struct AnswerCheck {
    AnswerAction action = AnswerAction::Retry;
    // Fail: the engine's error code.
    std::uint32_t code = 0;
    // WholeFile, FirstRange: the file's size (WholeFile: unknown when the
    // server states none and the caller knows none).
    std::optional<std::uint64_t> length;
    // FirstRange, Range: the last byte + 1 the server sends in this answer.
    std::uint64_t responseEnd = kOpenEnd;
};

// `firstRequest`: the task's probe while it still learns the file; `from`:
// the first byte asked for.
AnswerCheck CheckAnswer(const TaskKnowledge& known, bool firstRequest, std::uint64_t from,
                        long status, const Response& response);

// The answer speaks of another file than the one known (size or validators).
bool ValidatorsDiffer(const TaskKnowledge& known, const Response& response, std::uint64_t length);

// The bounds of what one file may cost.
//
// A file of unknown size (no size from the caller) holds at most the cap
// (32 GiB; the init block may lower it) and never more than the free space
// of its file system less a reserve of a sixteenth of that file system, at
// most 256 MiB: the disk never fills with a body that does not end.
inline constexpr std::uint64_t kUnknownSizeCap = std::uint64_t{32} << 30;
inline constexpr std::uint64_t kMostReservedSpace = std::uint64_t{256} << 20;
std::uint64_t ReservedSpace(std::uint64_t fileSystemSize);
// The free space less the reserve (0 when less is free).
std::uint64_t RoomOnDisk(std::uint64_t available, std::uint64_t fileSystemSize);
// Where a body of unknown length is cut off: the cap or the room, whichever is less.
std::uint64_t UnknownSizeBound(std::uint64_t cap, std::uint64_t available,
                               std::uint64_t fileSystemSize);
// A task fetches at most three times the file's size (its expected size, else
// the size the server states, else the bound of a file of unknown size), at
// least 16 MiB, whatever it keeps of it: a server that cuts every answer a
// little later cannot make it fetch the file again and again.
inline constexpr std::uint64_t kFetchFactor = 3;
inline constexpr std::uint64_t kLeastFetchCap = std::uint64_t{16} << 20;
std::uint64_t FetchCapFor(std::uint64_t size);

// The retry budget: five failed rounds in a row without progress, where
// progress is only bytes a retry keeps (the bytes of a whole-file answer cut
// short are all fetched again, so they never count).
class RetryBudget {
public:
    static constexpr int kMaxRetries = 5;
    // Counts a failed round while the task keeps `kept` bytes; false when the
    // budget is spent (the sixth round without progress).
    bool Spend(std::uint64_t kept);
    // The last round is given back (it was an outage's, not the server's).
    void GiveBack();
    // Bytes from now on count as progress again (the file starts over).
    void ForgetProgress() { m_mark = 0; }
    // Starts afresh, forgetting the progress mark (the repair fetches all again).
    void Refill();
    int Rounds() const { return m_rounds; }

private:
    int m_rounds = 0;
    std::uint64_t m_mark = 0;
};

}  // namespace nimbradl
