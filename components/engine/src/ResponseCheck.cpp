#include "ResponseCheck.h"

#include <algorithm>

#include "nimbradl/NimbraEngine.h"

namespace nimbradl {
namespace {

bool DiffersFromExpectedSize(const TaskKnowledge& known, std::uint64_t length) {
    return known.expectedSize && length != *known.expectedSize;
}

AnswerCheck Fail(std::uint32_t code) { return {AnswerAction::Fail, code, {}, kOpenEnd}; }
AnswerCheck Do(AnswerAction action) { return {action, 0, {}, kOpenEnd}; }

// A stated length a file of unknown size may not have: beyond its cap, or
// beyond the room its disk has (a file that cannot fit). 0 when it may.
std::uint32_t RefusedUnknownSize(const TaskKnowledge& known, std::uint64_t length) {
    if (known.expectedSize) {
        return 0;
    }
    if (length > known.unknownSizeCap) {
        return kErrorFetchBound;
    }
    return length > known.roomOnDisk ? std::uint32_t{kErrorDiskFull} : 0;
}

// A range answer that contradicts itself: it ends at or past the total it
// states, or its body (Content-Length) cannot hold the range it names. A
// longer body is harmless: nothing past the range is ever written.
bool RangeIsInconsistent(const ContentRange& range, const Response& response) {
    if (range.total && range.last >= *range.total) {
        return true;
    }
    return response.contentLength && *response.contentLength < range.last - range.first + 1;
}

AnswerCheck CheckWholeFile(const TaskKnowledge& known, const Response& response) {
    if (known.unconfirmedResume || known.holdsBytes) {
        // The server no longer answers ranges: the kept bytes cannot be
        // trusted to belong to this answer, so start over.
        return Do(AnswerAction::Restart);
    }
    const std::optional<std::uint64_t>& stated = response.contentLength;
    if (stated && DiffersFromExpectedSize(known, *stated)) {
        return Fail(kErrorSizeMismatch);
    }
    if (const std::uint32_t refused = stated ? RefusedUnknownSize(known, *stated) : 0) {
        return Fail(refused);
    }
    // Without a stated length the known size is where the body must end.
    AnswerCheck check = Do(AnswerAction::WholeFile);
    check.length = stated ? stated : known.expectedSize;
    return check;
}

AnswerCheck CheckFirstRange(const TaskKnowledge& known, std::uint64_t from,
                            const Response& response) {
    const std::optional<ContentRange>& range = response.contentRange;
    if (!range || !range->total || range->first != from || RangeIsInconsistent(*range, response)) {
        return Fail(kErrorRangeBeyondLength);
    }
    const std::uint64_t length = *range->total;
    if (DiffersFromExpectedSize(known, length)) {
        return Fail(kErrorSizeMismatch);
    }
    if (const std::uint32_t refused = RefusedUnknownSize(known, length)) {
        return Fail(refused);
    }
    if (known.unconfirmedResume && ValidatorsDiffer(known, response, length)) {
        return Do(AnswerAction::Restart);
    }
    return {AnswerAction::FirstRange, 0, length, range->last + 1};
}

AnswerCheck CheckFirstUnsatisfiable(const TaskKnowledge& known, const Response& response) {
    const std::optional<std::uint64_t> length = response.unsatisfiedLength;
    if (known.unconfirmedResume && length != known.length) {
        return Do(AnswerAction::Restart);
    }
    if (length == 0 && DiffersFromExpectedSize(known, 0)) {
        return Fail(kErrorSizeMismatch);
    }
    return length == 0 ? Do(AnswerAction::EmptyFile) : Fail(kErrorRangeBeyondLength);
}

AnswerCheck CheckLaterAnswer(const TaskKnowledge& known, std::uint64_t from, long status,
                             const Response& response) {
    if (status == 206) {
        const std::optional<ContentRange>& range = response.contentRange;
        if (!range || !range->total || range->first != from || !known.length ||
            RangeIsInconsistent(*range, response)) {
            return Fail(kErrorRangeBeyondLength);
        }
        if (ValidatorsDiffer(known, response, *range->total)) {
            return Do(AnswerAction::Restart);
        }
        AnswerCheck check = Do(AnswerAction::Range);
        check.responseEnd = range->last + 1;
        return check;
    }
    if (status == 416) {
        if (response.unsatisfiedLength && response.unsatisfiedLength != known.length) {
            return Do(AnswerAction::Restart);
        }
        return Fail(kErrorRangeBeyondLength);
    }
    if (status == 200 && !known.rangesSupported) {
        return Do(AnswerAction::Continue);
    }
    // Server errors, and a whole-file answer to a range request: retried.
    return Do(AnswerAction::Retry);
}

}  // namespace

std::uint64_t ReservedSpace(std::uint64_t fileSystemSize) {
    return std::min(kMostReservedSpace, fileSystemSize / 16);
}

std::uint64_t RoomOnDisk(std::uint64_t available, std::uint64_t fileSystemSize) {
    const std::uint64_t reserve = ReservedSpace(fileSystemSize);
    return available > reserve ? available - reserve : 0;
}

std::uint64_t UnknownSizeBound(std::uint64_t cap, std::uint64_t available,
                               std::uint64_t fileSystemSize) {
    return std::min(cap, RoomOnDisk(available, fileSystemSize));
}

std::uint64_t FetchCapFor(std::uint64_t size) {
    const std::uint64_t most = ~std::uint64_t{0};
    const std::uint64_t cap = size > most / kFetchFactor ? most : size * kFetchFactor;
    return std::max(cap, kLeastFetchCap);
}

bool RetryBudget::Spend(std::uint64_t kept) {
    if (kept > m_mark) {
        m_rounds = 0;
        m_mark = kept;
    }
    return ++m_rounds <= kMaxRetries;
}

void RetryBudget::GiveBack() { m_rounds = std::max(0, m_rounds - 1); }

void RetryBudget::Refill() {
    m_rounds = 0;
    m_mark = 0;
}

bool ValidatorsDiffer(const TaskKnowledge& known, const Response& response, std::uint64_t length) {
    if (known.length != length) {
        return true;
    }
    if (!known.etag.empty() && response.etag != known.etag) {
        return true;
    }
    return !known.lastModified.empty() && response.lastModified != known.lastModified;
}

AnswerCheck CheckAnswer(const TaskKnowledge& known, bool firstRequest, std::uint64_t from,
                        long status, const Response& response) {
    if (status == 404 || status == 410) {
        return Fail(kErrorUrlMissing);
    }
    if ((status == 200 || status == 206) && !response.BodyIsIdentity()) {
        // We asked for identity: a compressed body is not the file's bytes. A
        // server error like a 5xx, retried with the budget, then kind 5.
        return Do(AnswerAction::Retry);
    }
    if (!firstRequest) {
        return CheckLaterAnswer(known, from, status, response);
    }
    switch (status) {
        case 200:
            return CheckWholeFile(known, response);
        case 206:
            return CheckFirstRange(known, from, response);
        case 416:
            return CheckFirstUnsatisfiable(known, response);
        default:
            return Do(AnswerAction::Retry);
    }
}

}  // namespace nimbradl
