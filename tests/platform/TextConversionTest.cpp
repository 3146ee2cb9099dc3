#include <gtest/gtest.h>

#include "platform/TextConversion.h"

namespace platform {
namespace {

struct ConversionCase {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

TEST(TextConversion, RoundTripsEveryEncodingLength) {
    const ConversionCase cases[] = {
        {"empty", "", L""},
        {"ascii", "Ferrovane 1.0", L"Ferrovane 1.0"},
        {"two bytes", "caf\xC3\xA9", L"caf\u00E9"},
        {"three bytes (Chinese)", "\xE4\xB8\x8B\xE8\xBD\xBD", L"\u4E0B\u8F7D"},
        {"four bytes", "\xF0\x9F\x8E\xAE", L"\U0001F3AE"},
        {"embedded nul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.name;
        EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << c.name;
    }
}

TEST(TextConversion, InvalidInputBecomesReplacementCharacters) {
    const std::pair<std::string, std::wstring> cases[] = {
        {"\xFF", L"\uFFFD"},              // never a lead byte
        {"a\xC3", L"a\uFFFD"},            // truncated sequence
        {"\xC0\xAF", L"\uFFFD"},          // overlong '/'
        {"\xED\xA0\x80", L"\uFFFD"},      // surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD"},  // past U+10FFFF
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Utf8ToWide(in), out);
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace platform
