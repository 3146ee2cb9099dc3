#include "LoginReply.h"

#include <charconv>

namespace vsso {

bool IsDigits(std::string_view text, std::size_t maxLength) {
    if (text.empty() || text.size() > maxLength) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool IsHexToken(std::string_view text) {
    if (text.size() < kMinTokenChars || text.size() > kMaxTokenChars) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::string CleanText(std::string_view text, std::size_t limit) {
    std::string clean;
    for (unsigned char c : text) {
        if (clean.size() >= limit) break;
        clean.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
    }
    // Never end inside a UTF-8 sequence: drop a cut lead byte and its followers.
    std::size_t end = clean.size();
    std::size_t back = 0;
    while (back < end && back < 4 &&
           (static_cast<unsigned char>(clean[end - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back < end) {
        const auto lead = static_cast<unsigned char>(clean[end - 1 - back]);
        std::size_t expected = 1;
        if ((lead & 0xE0) == 0xC0)
            expected = 2;
        else if ((lead & 0xF0) == 0xE0)
            expected = 3;
        else if ((lead & 0xF8) == 0xF0)
            expected = 4;
        if (lead >= 0x80 && back + 1 < expected) clean.resize(end - 1 - back);
    }
    return clean;
}

namespace {

struct Seen {
    bool result = false, uin = false, nick = false, token = false;
};

bool TakeField(std::string_view key, std::string_view value, LoginReply& reply, Seen& seen) {
    auto once = [](bool& flag) {
        if (flag) return false;
        flag = true;
        return true;
    };
    if (key == "result") {
        if (!once(seen.result) || value.empty() || value.size() > 3) return false;
        int number = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), number);
        if (error != std::errc() || end != value.data() + value.size()) return false;
        reply.result = number;
        return number >= 0;
    }
    if (key == "uin") {
        if (!once(seen.uin) || !IsDigits(value, kMaxAccountDigits)) return false;
        reply.account = std::string(value);
        return true;
    }
    if (key == "nick") {
        if (!once(seen.nick) || value.size() > kMaxNickBytes * 2) return false;
        reply.nickName = CleanText(value, kMaxNickBytes);
        return true;
    }
    if (key == "token") {
        if (!once(seen.token) || !IsHexToken(value)) return false;
        reply.token = std::string(value);
        return true;
    }
    return true;  // a later server may add keys
}

}  // namespace

std::optional<LoginReply> ParseLoginReply(std::string_view body) {
    if (body.size() > kMaxReplyBytes) return std::nullopt;
    LoginReply reply;
    Seen seen;
    while (!body.empty()) {
        const std::size_t newline = body.find('\n');
        std::string_view line = body.substr(0, newline);
        body = newline == std::string_view::npos ? std::string_view() : body.substr(newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) return std::nullopt;
        if (!TakeField(line.substr(0, equals), line.substr(equals + 1), reply, seen))
            return std::nullopt;
    }
    if (!seen.result) return std::nullopt;
    if (reply.result == 0 && reply.account.empty()) return std::nullopt;
    return reply;
}

}  // namespace vsso
