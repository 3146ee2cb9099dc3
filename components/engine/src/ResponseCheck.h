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

}  // namespace nimbradl
