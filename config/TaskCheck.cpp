#include "config/TaskCheck.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string_view>

#include "config/FileNames.h"
#include "core/LogModule.h"
#include "storage/StorageTexts.h"
#include "system/SafePath.h"

namespace ferrovane {
namespace {

constexpr std::size_t kMd5Digits = 32;
const std::size_t kSuffixBytes = std::string_view(kPartialSuffix).size();

bool IsMd5Text(std::string_view text) {
    if (text.size() != kMd5Digits) return false;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The longest component, the last one counted with the partial-file suffix
// the engine writes beside it.
std::size_t LongestComponent(std::string_view name) {
    std::size_t longest = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = name.find_first_of("/\\", start);
        const bool last = end == std::string_view::npos;
        const std::size_t length = (last ? name.size() : end) - start;
        longest = std::max(longest, length + (last ? kSuffixBytes : 0));
        if (last) return longest;
        start = end + 1;
    }
}

// Why the entry cannot be used on its own, or nothing.
std::optional<std::string> RefusalOfItsOwn(const tagConfigTask& task, bool shown) {
    const char* name = task.save_name.c_str();
    if (task.url.empty()) return RuleSentence(shown, text::kWarnEmptyUrl, name);
    if (!IsSafeRelativeName(task.save_name))
        return RuleSentence(shown, text::kWarnUnsafeName, name);
    if (const std::size_t longest = LongestComponent(task.save_name); longest > kNameMaxBytes)
        return RuleSentence(shown, text::kWarnNameTooLong, name, static_cast<int>(longest));
    if (auto tooLong = PathTooLong({}, task.save_name, shown)) return tooLong;
    if (!task.md5.empty() && !IsMd5Text(task.md5))
        return RuleSentence(shown, text::kWarnBadMd5, name, task.md5.c_str());
    return std::nullopt;
}

// The refusal of an entry, for the log or (`shown`) the player, or nothing.
std::optional<std::string> Refusal(const tagConfigTask& task, const std::set<std::string>& urls,
                                   const std::set<std::string>& names, bool shown) {
    if (auto own = RefusalOfItsOwn(task, shown)) return own;
    if (urls.count(task.url))
        return RuleSentence(shown, text::kWarnDuplicateUrl, task.url.c_str(),
                            task.save_name.c_str());
    if (names.count(FileSystemKey(task.save_name)))
        return RuleSentence(shown, text::kWarnDuplicateName, task.save_name.c_str(),
                            task.url.c_str());
    return std::nullopt;
}

}  // namespace

std::vector<std::string> RefuseUnusableTasks(std::vector<tagConfigTask>& tasks) {
    std::vector<std::string> sentences;
    std::set<std::string> urls;
    std::set<std::string> names;
    std::vector<tagConfigTask> kept;
    kept.reserve(tasks.size());
    for (tagConfigTask& task : tasks) {
        if (auto refusal = Refusal(task, urls, names, false)) {
            LogFormat(KernelModuleLog(), text::kTaskRefused, task.url.c_str(), refusal->c_str());
            sentences.push_back(*Refusal(task, urls, names, true));
            continue;
        }
        urls.insert(task.url);
        names.insert(FileSystemKey(task.save_name));
        kept.push_back(std::move(task));
    }
    tasks = std::move(kept);
    return sentences;
}

}  // namespace ferrovane
