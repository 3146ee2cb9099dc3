#include "ResponseCheck.h"

#include "nimbradl/NimbraEngine.h"

namespace nimbradl {
namespace {

bool DiffersFromExpectedSize(const TaskKnowledge& known, std::uint64_t length) {
    return known.expectedSize && length != *known.expectedSize;
}

AnswerCheck Fail(std::uint32_t code) { return {AnswerAction::Fail, code, {}, kOpenEnd}; }
AnswerCheck Do(AnswerAction action) { return {action, 0, {}, kOpenEnd}; }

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
    // Without a stated length the known size is where the body must end.
    AnswerCheck check = Do(AnswerAction::WholeFile);
    check.length = stated ? stated : known.expectedSize;
    return check;
}

AnswerCheck CheckFirstRange(const TaskKnowledge& known, std::uint64_t from,
                            const Response& response) {
    const std::optional<ContentRange>& range = response.contentRange;
    if (!range || !range->total || range->first != from) {
        return Fail(kErrorRangeBeyondLength);
    }
    const std::uint64_t length = *range->total;
    if (DiffersFromExpectedSize(known, length)) {
        return Fail(kErrorSizeMismatch);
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
        if (!range || !range->total || range->first != from || !known.length) {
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
