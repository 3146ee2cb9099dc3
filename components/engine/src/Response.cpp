#include "Response.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace nimbradl {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::uint64_t> ParseNumber(std::string_view s) {
    s = Trim(s);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size() || s.empty()) {
        return std::nullopt;
    }
    return value;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

// "bytes 0-99/1000", "bytes 0-99/*" or "bytes */1000".
void ParseContentRange(std::string_view value, Response& response) {
    value = Trim(value);
    if (value.substr(0, 6) != "bytes ") {
        return;
    }
    value.remove_prefix(6);
    const auto slash = value.find('/');
    if (slash == std::string_view::npos) {
        return;
    }
    const std::string_view span = value.substr(0, slash);
    const std::optional<std::uint64_t> total = ParseNumber(value.substr(slash + 1));
    if (Trim(span) == "*") {
        response.unsatisfiedLength = total;
        return;
    }
    const auto dash = span.find('-');
    if (dash == std::string_view::npos) {
        return;
    }
    const auto first = ParseNumber(span.substr(0, dash));
    const auto last = ParseNumber(span.substr(dash + 1));
    if (first && last && *first <= *last) {
        response.contentRange = ContentRange{*first, *last, total};
    }
}

// "md5=<base64>" among a comma-separated list of digests.
std::optional<Md5Digest> ParseDigestHeader(std::string_view value) {
    while (!value.empty()) {
        const auto comma = value.find(',');
        const std::string_view item = Trim(value.substr(0, comma));
        const auto equals = item.find('=');
        if (equals != std::string_view::npos && EqualsNoCase(Trim(item.substr(0, equals)), "md5")) {
            return ParseBase64Md5(item.substr(equals + 1));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Md5Digest> ParseBase64Md5(std::string_view text) {
    text = Trim(text);
    Md5Digest digest{};
    std::size_t bytes = 0;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') {
            break;
        }
        const int v = Base64Value(c);
        if (v < 0) {
            return std::nullopt;
        }
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (bytes == digest.size()) {
                return std::nullopt;
            }
            digest[bytes++] = static_cast<std::uint8_t>((buffer >> bits) & 0xFFu);
        }
    }
    if (bytes != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

std::optional<Md5Digest> ParseHexMd5(std::string_view text) {
    if (text.size() != 2 * Md5Digest{}.size()) {
        return std::nullopt;
    }
    Md5Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        unsigned value = 0;
        const char* first = text.data() + 2 * i;
        auto [end, error] = std::from_chars(first, first + 2, value, 16);
        if (error != std::errc() || end != first + 2) {
            return std::nullopt;
        }
        digest[i] = static_cast<std::uint8_t>(value);
    }
    return digest;
}

bool Response::BodyIsIdentity() const {
    return contentEncoding.empty() || EqualsNoCase(contentEncoding, "identity");
}

void Response::AddHeaderLine(std::string_view line) {
    if (line.substr(0, 5) == "HTTP/") {
        *this = Response{};
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "etag")) {
        etag = std::string(value);
    } else if (EqualsNoCase(name, "last-modified")) {
        lastModified = std::string(value);
    } else if (EqualsNoCase(name, "content-length")) {
        contentLength = ParseNumber(value);
    } else if (EqualsNoCase(name, "content-range")) {
        ParseContentRange(value, *this);
    } else if (EqualsNoCase(name, "content-md5")) {
        contentMd5 = ParseBase64Md5(value);
    } else if (EqualsNoCase(name, "digest")) {
        digestMd5 = ParseDigestHeader(value);
    } else if (EqualsNoCase(name, "content-encoding")) {
        contentEncoding = std::string(value);
    }
}

}  // namespace nimbradl
