// An answer's status and headers and what a task does with them, on any
// input. Layout: byte 0 flags (bit 0 the task's first request, 1 a size from
// the caller, 2 a length known from earlier answers, 3 an unconfirmed resume
// record, 4 bytes held, 5 ranges supported, 6 tight bounds for a file of
// unknown size, 7 the validators of earlier answers); bytes 1-2 the status
// (little-endian, taken modulo 600); then three 8-byte numbers: the first byte
// asked for, the caller's size (the cap of a file of unknown size when bit 6
// is set) and the known length (half of it the room on disk when bit 6 is
// set); the rest the header lines, separated by '\n' as curl hands them over.
//
// What must hold whatever the server says: an accepted range starts where it
// was asked and ends within the file, never past the total it states; an
// accepted file has the caller's size when the caller knows one, and never
// more than the cap or the room on disk when nobody does; nothing compressed
// is accepted; the codes are the engine's own. The retry budget and the
// fetch cap are driven by the same bytes: rounds without bytes kept are never
// more than five retries, and the fetch cap is never below three times the
// size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Response.h"
#include "ResponseCheck.h"
#include "nimbradl/NimbraEngine.h"

namespace {

using namespace nimbradl;

void Require(bool condition) {
    if (!condition) std::abort();
}

std::uint64_t Number(const std::uint8_t* data) {
    std::uint64_t value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
}

bool IsEngineCode(std::uint32_t code) {
    for (const ErrorCode known : kAllErrorCodes) {
        if (known == code) return true;
    }
    return false;
}

// A file of unknown size stays below its cap and the room on its disk.
bool WithinBounds(const TaskKnowledge& known, std::uint64_t length) {
    return length <= known.unknownSizeCap && length <= known.roomOnDisk;
}

// Feeds the header lines; each value's digest forms are parsed on the way.
Response ReadHeaders(std::string_view lines) {
    Response response;
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        response.AddHeaderLine(line);
        ParseBase64Md5(line);
        ParseHexMd5(line);
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    }
    return response;
}

void CheckVerdict(const TaskKnowledge& known, bool first, std::uint64_t from, long status,
                  const Response& response) {
    const AnswerCheck check = CheckAnswer(known, first, from, status, response);
    const bool accepted =
        check.action == AnswerAction::WholeFile || check.action == AnswerAction::FirstRange ||
        check.action == AnswerAction::Range || check.action == AnswerAction::Continue;
    if (accepted) Require(response.BodyIsIdentity());
    if (status == 404 || status == 410) {
        Require(check.action == AnswerAction::Fail && check.code == kErrorUrlMissing);
    }
    switch (check.action) {
        case AnswerAction::Fail:
            Require(IsEngineCode(check.code));
            break;
        case AnswerAction::FirstRange:
            Require(first && status == 206 && check.length.has_value());
            Require(response.contentRange && response.contentRange->first == from);
            Require(check.responseEnd > from && check.responseEnd <= *check.length);
            if (known.expectedSize) Require(*check.length == *known.expectedSize);
            if (!known.expectedSize) Require(WithinBounds(known, *check.length));
            break;
        case AnswerAction::Range:
            Require(!first && status == 206 && known.length.has_value());
            Require(check.responseEnd > from && check.responseEnd <= *known.length);
            break;
        case AnswerAction::WholeFile:
            Require(first && status == 200 && !known.holdsBytes && !known.unconfirmedResume);
            if (known.expectedSize) Require(check.length == known.expectedSize);
            if (!known.expectedSize && check.length) Require(WithinBounds(known, *check.length));
            break;
        case AnswerAction::EmptyFile:
            Require(first && status == 416 && response.unsatisfiedLength == 0);
            Require(!known.expectedSize || *known.expectedSize == 0);
            break;
        case AnswerAction::Continue:
            Require(!first && status == 200 && !known.rangesSupported);
            break;
        case AnswerAction::Retry:
        case AnswerAction::Restart:
            break;
    }
}

// The bytes after the headers' numbers, read as the bytes a task keeps at
// each failed round: five retries at most without a byte more kept.
void CheckBudget(const std::uint8_t* data, std::size_t size) {
    RetryBudget budget;
    std::uint64_t best = 0;
    int roundsWithoutProgress = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t kept = data[i];
        if (kept > best) {
            best = kept;
            roundsWithoutProgress = 0;
        }
        ++roundsWithoutProgress;
        const bool retry = budget.Spend(kept);
        Require(retry == (roundsWithoutProgress <= RetryBudget::kMaxRetries));
        if (!retry) break;
    }
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t fileSize = Number(data + i);
        const std::uint64_t cap = FetchCapFor(fileSize);
        Require(cap >= kLeastFetchCap);
        Require(fileSize > ~std::uint64_t{0} / kFetchFactor || cap >= fileSize * kFetchFactor);
        const std::uint64_t bound = UnknownSizeBound(kUnknownSizeCap, fileSize, fileSize / 2);
        Require(bound <= kUnknownSizeCap && bound <= fileSize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kPrefix = 1 + 2 + 3 * 8;
    if (size < kPrefix) return 0;
    const std::uint8_t flags = data[0];
    const long status = (data[1] | (data[2] << 8)) % 600;
    const std::uint64_t from = Number(data + 3);
    const std::uint64_t expected = Number(data + 11);
    const std::uint64_t length = Number(data + 19);

    TaskKnowledge known;
    const bool first = (flags & 0x01) != 0;
    if (flags & 0x40) {
        // Tight bounds: the server's word meets the cap and the room on disk.
        known.unknownSizeCap = expected;
        known.roomOnDisk = length / 2;
    } else if (flags & 0x02) {
        known.expectedSize = expected;
    }
    if (flags & 0x04) known.length = length;
    known.unconfirmedResume = (flags & 0x08) != 0;
    known.holdsBytes = (flags & 0x10) != 0;
    known.rangesSupported = (flags & 0x20) != 0;
    if (flags & 0x80) {
        known.etag = "\"v1\"";
        known.lastModified = "Mon, 01 Jan 2024 00:00:00 GMT";
    }
    const std::string_view lines(reinterpret_cast<const char*>(data + kPrefix), size - kPrefix);
    const Response response = ReadHeaders(lines);
    CheckVerdict(known, first, from, status, response);
    // The same answer to the other kind of request, and after a 206.
    CheckVerdict(known, !first, from, status, response);
    CheckVerdict(known, first, from, 206, response);
    CheckBudget(data + kPrefix, size - kPrefix);
    return 0;
}
