#include "storage/PrivateState.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/LogModule.h"
#include "platform/PrivateFiles.h"
#include "storage/DatabaseSchema.h"
#include "storage/ShippedConfiguration.h"

namespace ferrovane {
namespace {

constexpr std::string_view kDamagedMark = ".damaged-";

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "<name>.damaged-20240131-120000" (and "-2" ... when the second was taken): <name>.
std::string_view WithoutDamagedMark(std::string_view name) {
    const std::size_t mark = name.rfind(kDamagedMark);
    if (mark == std::string_view::npos) return name;
    const std::string_view stamp = name.substr(mark + kDamagedMark.size());
    const bool isStamp = !stamp.empty() && std::all_of(stamp.begin(), stamp.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-';
    });
    return isStamp ? name.substr(0, mark) : name;
}

bool IsAnyOf(std::string_view text, std::initializer_list<std::string_view> choices) {
    return std::find(choices.begin(), choices.end(), text) != choices.end();
}

// What the database helper, SQLite and the encryption make beside a database.
bool IsDatabaseCompanion(std::string_view rest) {
    return IsAnyOf(rest, {"", "-journal", "-wal", "-shm", ".encrypting", ".encrypting-journal"});
}

// Calls `visit` with each name of the folder open as `folderFd`, up to the bound.
void ForEachName(int folderFd, const std::function<void(const char*)>& visit) {
    const int listed = ::dup(folderFd);
    if (listed < 0) return;
    DIR* folder = ::fdopendir(listed);
    if (!folder) {
        ::close(listed);
        return;
    }
    int looked = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (++looked > kMaxNamesLookedAt) break;
        visit(entry->d_name);
    }
    ::closedir(folder);
}

int MakeNamedFilesPrivate(int parentFd, const char* folderName,
                          const std::function<bool(std::string_view)>& isOwn) {
    const int folderFd =
        ::openat(parentFd, folderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) return 0;
    int changed = 0;
    ForEachName(folderFd, [&](const char* name) {
        if (isOwn(name) &&
            platform::MakeOwnPrivateAt(folderFd, name, platform::PrivateKind::File) ==
                platform::MadePrivate::Now)
            ++changed;
    });
    ::close(folderFd);
    return changed;
}

}  // namespace

bool IsOwnDatabaseFile(std::string_view name, bool configurationCopy) {
    const std::string_view stored = WithoutDamagedMark(name);
    if (StartsWith(stored, schema::kRegDbName))
        return IsDatabaseCompanion(stored.substr(std::string_view(schema::kRegDbName).size()));
    if (!configurationCopy || !StartsWith(stored, schema::kConfigDbName)) return false;
    const std::string_view rest = stored.substr(std::string_view(schema::kConfigDbName).size());
    const std::string stamp = kShippedStampSuffix;
    return IsDatabaseCompanion(rest) || IsAnyOf(rest, {".copying", stamp, stamp + ".writing"});
}

bool IsOwnLogFile(std::string_view name, bool userDataFolder) {
    if (StartsWith(name, std::string(kProgramName) + ".")) return true;
    return userDataFolder && name == kLogFilterFileName;
}

int MakeEarlierRunsPrivate(const std::filesystem::path& dataFolder, bool userDataFolder) {
    const int dataFd = ::open(dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dataFd < 0) return 0;
    int changed = 0;
    const auto count = [&changed](platform::MadePrivate made) {
        if (made == platform::MadePrivate::Now) ++changed;
    };
    if (userDataFolder) {
        count(platform::MakeOwnPrivate(dataFolder, platform::PrivateKind::Folder));
        count(platform::MakeOwnPrivateAt(dataFd, schema::kDatabaseFolder,
                                         platform::PrivateKind::Folder));
        count(platform::MakeOwnPrivateAt(dataFd, kLogFolderName, platform::PrivateKind::Folder));
    }
    changed += MakeNamedFilesPrivate(dataFd, schema::kDatabaseFolder, [&](std::string_view name) {
        return IsOwnDatabaseFile(name, userDataFolder);
    });
    changed += MakeNamedFilesPrivate(dataFd, kLogFolderName, [&](std::string_view name) {
        return IsOwnLogFile(name, userDataFolder);
    });
    ::close(dataFd);
    return changed;
}

}  // namespace ferrovane
