// What the engine reads from one HTTP response's headers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbradl {

using Md5Digest = std::array<std::uint8_t, 16>;

struct ContentRange {
    std::uint64_t first = 0;  // inclusive
    std::uint64_t last = 0;   // inclusive
    std::optional<std::uint64_t> total;
};

struct Response {
    std::string etag;
    std::string lastModified;
    std::optional<std::uint64_t> contentLength;
    std::optional<ContentRange> contentRange;
    // Length given by "Content-Range: bytes */N" of a 416 answer.
    std::optional<std::uint64_t> unsatisfiedLength;
    std::optional<Md5Digest> contentMd5;
    std::optional<Md5Digest> digestMd5;
    // As sent; empty when the header is absent.
    std::string contentEncoding;

    // True when the body is the file's bytes as they are (no or "identity" encoding).
    bool BodyIsIdentity() const;

    // Feeds one raw header line; a status line starts a new response (redirects).
    void AddHeaderLine(std::string_view line);
};

// Parses the base64 form of an MD5 digest.
std::optional<Md5Digest> ParseBase64Md5(std::string_view text);
// Parses exactly 32 hex digits of either case.
std::optional<Md5Digest> ParseHexMd5(std::string_view text);

}  // namespace nimbradl
