/*
 * Builds the database passphrase by formatting a fixed wide pattern with one tag three times,
 * reversing the characters and converting the result to UTF-8, so every call returns the same
 * bytes.
 */
#include "storage/DatabaseKey.h"

#include <algorithm>
#include <cwchar>

#include "platform/TextConversion.h"

namespace ferrovane {

std::string BuildDatabaseKey() {
    constexpr const wchar_t* kPattern = L"%ls~7q#%ls!Kd2%%%ls*vane";
    constexpr const wchar_t* kTag = L"FRVN";
    wchar_t buffer[64] = {};
    std::swprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), kPattern, kTag, kTag, kTag);
    std::wstring key(buffer);
    std::reverse(key.begin(), key.end());  // the one fixed string operation
    return platform::WideToUtf8(key);
}

}  // namespace ferrovane
