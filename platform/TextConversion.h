// Narrow text is UTF-8 on this platform; wide text is UTF-32 (wchar_t).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Invalid sequences become U+FFFD instead of failing the whole text.
std::wstring Utf8ToWide(std::string_view text);
// Code points outside Unicode become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

}  // namespace platform
