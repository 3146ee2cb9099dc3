#include "storage/ShippedConfiguration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/LogModule.h"
#include "platform/DataDirectory.h"
#include "platform/ProgramDirectory.h"
#include "storage/DatabaseSchema.h"
#include "storage/StorageTexts.h"

namespace ferrovane {
namespace {

namespace fs = std::filesystem;

fs::path ShippedFile() {
    return platform::GetProgramDirectory() / schema::kDatabaseFolder / schema::kConfigDbName;
}

fs::path CopiedFile() {
    return platform::GetDataDirectory() / schema::kDatabaseFolder / schema::kConfigDbName;
}

// Which shipped file a copy came from: its size and modification time.
std::string StampOf(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    std::ostringstream stamp;
    stamp << info.st_size << ' ' << info.st_mtim.tv_sec << '.' << info.st_mtim.tv_nsec;
    return stamp.str();
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Sync(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Writes `target` from `source` under a temporary name, flushed, then
// renamed over it.
bool ReplaceDurably(const fs::path& source, const fs::path& target, std::string& error) {
    const fs::path temporary = target.string() + ".copying";
    std::error_code ec;
    fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
    if (!ec && !Sync(temporary, O_RDONLY)) ec = std::error_code(errno, std::generic_category());
    if (!ec) fs::rename(temporary, target, ec);
    if (ec) {
        error = ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    Sync(target.parent_path(), O_RDONLY | O_DIRECTORY);
    return true;
}

bool WriteStamp(const fs::path& stampFile, const std::string& stamp, std::string& error) {
    const fs::path temporary = stampFile.string() + ".writing";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << stamp;
        if (!out.flush()) {
            error = "stamp not written";
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, stampFile, ec);
    if (ec) error = ec.message();
    return !ec;
}

}  // namespace

ShippedCopy CopyShippedConfiguration(std::string* errorOut) {
    if (!platform::UsesUserDataDirectory()) return ShippedCopy::NotInstalled;
    const fs::path shipped = ShippedFile();
    const std::string stamp = StampOf(shipped);
    if (stamp.empty()) return ShippedCopy::NoShippedFile;
    const fs::path copy = CopiedFile();
    const fs::path stampFile = copy.string() + kShippedStampSuffix;
    std::error_code ec;
    if (fs::exists(copy, ec) && ReadText(stampFile) == stamp) return ShippedCopy::UpToDate;

    std::string error;
    fs::create_directories(copy.parent_path(), ec);
    // A journal left by the replaced copy must not be played into the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) fs::remove(copy.string() + suffix, ec);
    if (!ReplaceDurably(shipped, copy, error) || !WriteStamp(stampFile, stamp, error)) {
        LogFormat(KernelModuleLog(), text::kShippedCopyFailed, shipped.c_str(), error.c_str());
        if (errorOut) *errorOut = error;
        return ShippedCopy::Failed;
    }
    LogFormat(KernelModuleLog(), text::kShippedCopied, shipped.c_str());
    return ShippedCopy::Copied;
}

fs::path ConfigurationToRead() {
    std::error_code ec;
    const fs::path copy = CopiedFile();
    return fs::exists(copy, ec) ? copy : ShippedFile();
}

}  // namespace ferrovane
