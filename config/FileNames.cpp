#include "config/FileNames.h"

#include <cstdarg>
#include <cstdio>

#include "storage/StorageTexts.h"

namespace ferrovane {

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    return text;
}

std::string FileSystemKey(std::string_view saveName) {
    std::string key;
    std::size_t start = 0;
    while (start <= saveName.size()) {
        std::size_t end = saveName.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = saveName.size();
        const std::string_view part = saveName.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!key.empty()) key += '/';
            key += part;
        }
        start = end + 1;
    }
    return key;
}

std::optional<std::string> PathTooLong(const std::string& folder, const std::string& saveName,
                                       bool shown) {
    const std::size_t length =
        folder.size() + saveName.size() + std::string_view(kPartialSuffix).size();
    if (length <= kPathMaxBytes) return std::nullopt;
    return RuleSentence(shown, text::kWarnPathTooLong, saveName.c_str(), static_cast<int>(length));
}

}  // namespace ferrovane
