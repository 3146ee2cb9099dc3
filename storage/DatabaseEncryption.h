// Turns a plain SQLite file into one encrypted under the database key.
//
// SQLCipher 3.4 cannot encrypt a plain file through sqlite3_rekey, so the
// plain content is exported into a temporary file in the same folder, which
// is flushed to disk and renamed over the original. A crash at any point
// leaves either the old plain file or the new encrypted one, never a mix.
#pragma once

#include <filesystem>
#include <string>

namespace ferrovane {

struct EncryptionResult {
    int code = 0;            // 0 or the SQLite result code of the failed step
    std::string message;     // SQLite's text for a failure
    bool encrypted = false;  // true when a plain file was converted
};

// An empty or missing file, or one that is not a plain database (encrypted,
// foreign or damaged), is left untouched and reports success.
EncryptionResult EncryptPlainDatabaseInPlace(const std::filesystem::path& file,
                                             const std::string& key);

// The temporary file the conversion writes beside `file`.
std::filesystem::path EncryptionTempPath(const std::filesystem::path& file);

}  // namespace ferrovane
