#include "storage/ShippedConfiguration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/LogModule.h"
#include "platform/DataDirectory.h"
#include "platform/PrivateFiles.h"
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

// Writes `bytes` to a new private file `path` and flushes it.
bool WritePrivateFile(const fs::path& path, std::string_view bytes, std::error_code& ec) {
    ::unlink(path.c_str());  // a leftover of an interrupted run, or a planted link
    const int fd = platform::OpenPrivateFile(path, O_WRONLY | O_EXCL);
    bool written = fd >= 0;
    while (written && !bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        written = count > 0;
        if (written) bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    written = written && ::fsync(fd) == 0;
    if (!written) ec = std::error_code(errno, std::generic_category());
    if (fd >= 0) ::close(fd);
    return written;
}

// Writes `target` from `source` under a temporary name, flushed, then
// renamed over it. The copy is the program's own file: 0600.
bool ReplaceDurably(const fs::path& source, const fs::path& target, std::string& error) {
    const fs::path temporary = target.string() + ".copying";
    std::error_code ec;
    std::ifstream in(source, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in.good() && !in.eof()) ec = std::make_error_code(std::errc::io_error);
    if (!ec) WritePrivateFile(temporary, content.str(), ec);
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
    std::error_code ec;
    if (!WritePrivateFile(temporary, stamp, ec)) {
        error = "stamp not written: " + ec.message();
        return false;
    }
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
    platform::CreatePrivateFolders(copy.parent_path(), ec);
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
