#include "config/TaskLists.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <unordered_map>

#include "config/FileNames.h"
#include "config/GameVerifier.h"
#include "core/LogModule.h"
#include "nimbradl/FolderWalk.h"
#include "storage/NumberText.h"
#include "storage/StorageTexts.h"
#include "system/SafePath.h"

namespace ferrovane {
namespace {

// What stands at a save name in the download folder: the name itself, not
// what a link there points to (a link planted in the download folder is no
// downloaded file: the engine replaces it), reached by the walk of
// FolderWalk.h (a link in place of a sub-folder hides nothing outside).
struct NameOnDisk {
    bool file = false;  // something that is neither a folder nor a link
    std::uint64_t size = 0;
};

NameOnDisk LookUp(int top, const std::string& name) {
    if (top < 0) return {};
    const nimbradl::FolderEntry entry =
        nimbradl::OpenParentBeneath(top, name, nimbradl::MissingLevels::Fail);
    struct stat info {};
    if (!entry.Ok() ||
        ::fstatat(entry.folder.Get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode))
        return {};
    return {true, static_cast<std::uint64_t>(info.st_size)};
}

// The final file counts only with the size the configuration gives it.
// `top` is the download folder `folder`, opened.
TaskStatus StateOnDisk(int top, const std::string& folder, const std::string& name,
                       std::uint64_t expectedSize) {
    if (const NameOnDisk found = LookUp(top, name); found.file) {
        if (expectedSize == 0 || found.size == expectedSize) return TaskStatus::Complete;
        LogFormat(KernelModuleLog(), text::kSizeMismatch, (folder + name).c_str(),
                  static_cast<unsigned long long>(found.size),
                  static_cast<unsigned long long>(expectedSize));
    }
    if (LookUp(top, name + kPartialSuffix).file) return TaskStatus::Partial;
    return TaskStatus::NotStarted;
}

// A final file on disk is not trusted when the stored list knows better: a
// check found it damaged (it waits until a download replaces it), or its
// replacement was being downloaded (the partial file is still there; a
// verified replacement takes the partial file's place by rename).
TaskStatus TrustedState(TaskStatus onDisk, const tagRegTask* old, int top,
                        const std::string& name) {
    if (onDisk != TaskStatus::Complete || !old) return onDisk;
    if (old->task_status == TaskStatus::DigestFailed) return TaskStatus::DigestFailed;
    if (old->task_status == TaskStatus::Partial && LookUp(top, name + kPartialSuffix).file)
        return TaskStatus::Partial;
    return onDisk;
}

// A final file whose download reg.db still has under way (2), with no partial
// file beside it: the engine renamed its verified download into place and
// the booking was lost, or the file was there before (a repair) and the
// download that was to replace it lost its partial file (the engine deletes
// it when the digest fails again). Only its digest tells which.
bool UnbookedFinishIsGood(const tagConfigTask& config, const std::string& folder) {
    std::vector<char> buffer(1 << 20);
    const std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> progress{0};
    const VerifiedFile file =
        VerifyFile(config, folder, buffer.data(), buffer.size(), stop, progress);
    return file.verdict == FileVerdict::Good;
}

void MergeStored(tagRegTask& task, const tagRegTask* old) {
    if (task.task_status == TaskStatus::NotStarted ||
        task.task_status == TaskStatus::DigestFailed) {
        task.download_size = 0;
        task.download_time = 0;
        return;
    }
    if (!old) return;
    if (task.task_status == TaskStatus::Complete) task.md5 = old->md5;
    // A complete file holds all its bytes, whatever size an earlier run stored.
    if (task.task_status != TaskStatus::Complete) task.download_size = old->download_size;
    task.download_time = old->download_time;
}

std::string Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return std::string(text);
}

bool EndsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<tagRegTask> BuildRegTasks(const std::vector<tagConfigTask>& configTasks,
                                      const std::string& downloadPath,
                                      const std::vector<tagRegTask>& stored,
                                      std::vector<std::string>* refused) {
    std::vector<tagRegTask> tasks;
    tasks.reserve(configTasks.size());
    std::unordered_map<std::string, const tagRegTask*> storedByUrl;
    for (const tagRegTask& task : stored) storedByUrl.emplace(task.url, &task);
    const nimbradl::UniqueFd top = nimbradl::OpenFolder(downloadPath);
    for (const tagConfigTask& config : configTasks) {
        if (!IsSafeRelativeName(config.save_name)) {
            LogFormat(KernelModuleLog(), text::kUnsafeSaveName, config.save_name.c_str());
            continue;
        }
        if (auto tooLong = PathTooLong(downloadPath, config.save_name)) {
            LogFormat(KernelModuleLog(), text::kTaskRefused, config.url.c_str(), tooLong->c_str());
            if (refused) refused->push_back(*PathTooLong(downloadPath, config.save_name, true));
            continue;
        }
        tagRegTask task;
        task.url = config.url;
        task.file_name = config.save_name;
        task.file_size = config.file_size;
        task.md5 = config.md5;
        task.version_id = config.version_id;
        task.file_type = config.file_type;
        const auto found = storedByUrl.find(config.url);
        const tagRegTask* old = found == storedByUrl.end() ? nullptr : found->second;
        const std::string path = downloadPath + config.save_name;
        task.task_status =
            TrustedState(StateOnDisk(top.Get(), downloadPath, config.save_name, config.file_size),
                         old, top.Get(), config.save_name);
        if (task.task_status == TaskStatus::Complete && old &&
            old->task_status == TaskStatus::Partial &&
            !UnbookedFinishIsGood(config, downloadPath)) {
            LogFormat(KernelModuleLog(), text::kUnbookedFileDamaged, path.c_str());
            task.task_status = TaskStatus::DigestFailed;
        }
        task.download_size = task.task_status == TaskStatus::Complete ? config.file_size : 0;
        MergeStored(task, old);
        tasks.push_back(std::move(task));
    }
    return tasks;
}

void RecomputeStatistics(const std::vector<tagRegTask>& tasks, tagZELStatistic& statistic) {
    statistic.total_size = 0;
    statistic.complete_size = 0;
    statistic.present_size = 0;
    statistic.current_bytes = 0;
    statistic.stored_time = 0;
    bool started = false;
    for (const tagRegTask& task : tasks) {
        statistic.total_size += task.file_size;
        statistic.stored_time += task.download_time;
        if (task.task_status == TaskStatus::Complete) {
            statistic.complete_size += task.file_size;
            if (task.download_time == 0) statistic.present_size += task.file_size;
        }
        if (task.task_status == TaskStatus::Partial && task.download_size > 0 &&
            task.download_time > 0) {
            statistic.current_bytes = task.download_size;
        }
        started = started || task.task_status == TaskStatus::Complete ||
                  task.task_status == TaskStatus::Partial;
    }
    statistic.downloaded_at_start = statistic.complete_size + statistic.current_bytes;
    statistic.nothing_started = started ? 0 : 1;
}

void UpdateProgressFractions(tagZELStatistic& statistic) {
    if (statistic.total_size <= 0) {
        statistic.estimated_progress = 0;
        statistic.byte_progress = 0;
        return;
    }
    // A second of download counts as 512 000 bytes in the time-based estimate.
    const double seconds = static_cast<double>(statistic.stored_time + statistic.current_elapsed);
    statistic.estimated_progress =
        std::min(1.0, (seconds * 512000.0 + statistic.present_size) / statistic.total_size);
    statistic.byte_progress =
        std::min(1.0, (statistic.complete_size + statistic.current_bytes) / statistic.total_size);
}

std::vector<std::string> SplitList(std::string_view list) {
    std::vector<std::string> entries;
    if (list.empty()) return entries;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = list.find(';', start);
        entries.push_back(
            Trim(list.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (entries.size() > 1 && entries.back().empty() && !list.empty() && list.back() == ';')
        entries.pop_back();
    if (entries.size() == 1 && entries.front().empty()) entries.clear();
    return entries;
}

RefreshListResult BuildTasksFromLatestVersion(const tagLatestVersionResult& result,
                                              std::vector<tagConfigTask>& tasks) {
    if (!result.authenticated) return RefreshListResult::Unauthenticated;
    const auto urls = SplitList(result.url);
    const auto sizes = SplitList(result.size);
    const auto names = SplitList(result.save_as);
    const auto md5s = SplitList(result.md5);
    const auto versions = SplitList(result.version_id);
    const std::size_t count = urls.size();
    if (sizes.size() != count || names.size() != count || md5s.size() != count ||
        versions.size() != count) {
        return RefreshListResult::Mismatch;
    }
    tasks.clear();
    for (std::size_t i = 0; i < count; ++i) {
        tagConfigTask task;
        task.url = urls[i];
        LogStoredNumber(ReadStoredUInt64(sizes[i], 0, task.file_size), "size", sizes[i]);
        task.save_name = names[i];
        task.md5 = md5s[i];
        task.version_id = versions[i];
        task.file_type = EndsWith(task.url, ".exe") ? kInstallerFileType : 0;
        tasks.push_back(std::move(task));
    }
    return tasks.empty() ? RefreshListResult::Empty : RefreshListResult::Ok;
}

bool LatestVersionHoldsData(const tagLatestVersionResult& result) {
    return result.authenticated && result.reply_code == 0 && !SplitList(result.url).empty();
}

bool TaskUrlsDiffer(const std::vector<std::string>& serverUrls,
                    const std::vector<tagConfigTask>& tasks) {
    if (serverUrls.size() != tasks.size()) return true;
    for (const tagConfigTask& task : tasks) {
        if (std::find(serverUrls.begin(), serverUrls.end(), task.url) == serverUrls.end())
            return true;
    }
    return false;
}

std::uint32_t DownloadedPercent(const std::vector<tagRegTask>& regTasks,
                                const std::vector<tagConfigTask>& tasks) {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    for (const auto& task : regTasks) downloaded += task.download_size;
    for (const auto& task : tasks) total += task.file_size;
    if (total <= 1) return 0;
    return static_cast<std::uint32_t>(downloaded * 100 / total);
}

}  // namespace ferrovane
