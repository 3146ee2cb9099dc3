#include "storage/DatabaseEncryption.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <system_error>

#include "storage/SqlText.h"

namespace ferrovane {
namespace {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

EncryptionResult Failure(int code, std::string message) {
    EncryptionResult result;
    result.code = code;
    result.message = std::move(message);
    return result;
}

EncryptionResult FailureOf(sqlite3* db, int code) {
    return Failure(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

bool SyncPath(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Creates `target` empty with the permission bits of `model`.
bool CreateWithModeOf(const std::filesystem::path& model, const std::filesystem::path& target) {
    struct stat info {};
    if (::stat(model.c_str(), &info) != 0) return false;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          info.st_mode & 07777);
    if (fd < 0) return false;
    const bool set = ::fchmod(fd, info.st_mode & 07777) == 0;  // the umask may have cut it
    ::close(fd);
    return set;
}

// True when the file reads as an unencrypted database.
bool IsPlainDatabase(sqlite3* db) {
    return sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) ==
           SQLITE_OK;
}

EncryptionResult ExportEncrypted(sqlite3* db, const std::filesystem::path& target,
                                 const std::string& key) {
    const std::string attach =
        "ATTACH DATABASE " + SqlQuote(target.string()) + " AS encrypted KEY " + SqlQuote(key) + ";";
    int code = sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return FailureOf(db, code);
    code = sqlite3_exec(db, "SELECT sqlcipher_export('encrypted');", nullptr, nullptr, nullptr);
    EncryptionResult result = code == SQLITE_OK ? EncryptionResult{} : FailureOf(db, code);
    const int detach = sqlite3_exec(db, "DETACH DATABASE encrypted;", nullptr, nullptr, nullptr);
    if (result.code == 0 && detach != SQLITE_OK) result = FailureOf(db, detach);
    return result;
}

}  // namespace

std::filesystem::path EncryptionTempPath(const std::filesystem::path& file) {
    return std::filesystem::path(file.string() + ".encrypting");
}

EncryptionResult EncryptPlainDatabaseInPlace(const std::filesystem::path& file,
                                             const std::string& key) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size == 0) return {};  // nothing to convert: SQLCipher encrypts it on first write

    sqlite3* raw = nullptr;
    // CREATE as well: an attached database inherits the flags, and the target is new.
    int code =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Connection db(raw);
    if (code != SQLITE_OK) return FailureOf(raw, code);
    if (!IsPlainDatabase(db.get())) return {};  // encrypted (or not ours): leave it as it is

    const std::filesystem::path temp = EncryptionTempPath(file);
    std::filesystem::remove(temp, ec);  // a leftover of an interrupted run
    // The encrypted file takes the original's place with the original's mode
    // (SQLite would create it 0644 less the umask): made empty with it first.
    if (!CreateWithModeOf(file, temp))
        return Failure(SQLITE_CANTOPEN, "cannot create " + temp.string());
    EncryptionResult result = ExportEncrypted(db.get(), temp, key);
    db.reset();
    if (result.code == 0 && !SyncPath(temp, O_RDONLY))
        result = Failure(SQLITE_IOERR, "fsync failed");
    if (result.code == 0 && std::rename(temp.c_str(), file.c_str()) != 0) {
        result = Failure(SQLITE_IOERR, "rename failed");
    }
    if (result.code != 0) {
        std::filesystem::remove(temp, ec);
        return result;
    }
    SyncPath(file.parent_path().empty() ? "." : file.parent_path(), O_RDONLY | O_DIRECTORY);
    result.encrypted = true;
    return result;
}

}  // namespace ferrovane
