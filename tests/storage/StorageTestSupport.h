// Helpers shared by the storage tests: a program folder in a temp folder with
// logging on, raw looks at database files, and the log text.
#pragma once

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/LogModule.h"
#include "platform/ProgramDirectory.h"
#include "storage/DatabaseKey.h"
#include "tests/support/TempFolder.h"

namespace ferrovane::testing {

// `size` bytes that do not repeat, the same for the same seed.
inline std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        for (std::size_t j = 0; j < 8 && i + j < size; ++j)
            bytes[i + j] = static_cast<char>(word >> (8 * j));
    }
    return bytes;
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The MD5 of `bytes`, lower-case hex: what a file list gives for them.
inline std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

inline bool HasPlainSqliteHeader(const std::filesystem::path& path) {
    return ReadWholeFile(path).rfind(std::string("SQLite format 3\0", 16), 0) == 0;
}

// The copies of `name` (and of its journals) kept aside as damaged in `folder`.
inline std::vector<std::string> KeptAside(const std::filesystem::path& folder,
                                          const std::string& name) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(name, 0) == 0 && file.find(".damaged-") != std::string::npos)
            names.push_back(file);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every INFO line written so far through the log channels of this process.
inline std::string LogTextSoFar(const std::filesystem::path& programFolder) {
    FlushLogs();
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(programFolder / "Logs", ec)) {
        if (entry.path().string().find(".log.INFO.") != std::string::npos)
            text += ReadWholeFile(entry.path());
    }
    return text;
}

// The program folder of one test: logging on, as the root's start-up does.
class ProgramFolder {
public:
    ProgramFolder() {
        platform::SetProgramDirectory(m_folder.Path());
        if (PrepareLogging()) {
            LoadLogFilter();
            StartLogLibrary();
        }
        CreateKernelModuleLog();
    }
    ~ProgramFolder() { platform::SetProgramDirectory({}); }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::filesystem::path& Path() const { return m_folder.Path(); }
    std::filesystem::path Database(const std::string& name) const {
        return m_folder.Path() / "Database" / name;
    }
    std::string Log() const { return LogTextSoFar(m_folder.Path()); }

private:
    TempFolder m_folder;
};

// A raw SQLCipher connection for looking at or preparing files behind the
// helpers' backs. An empty key opens the file as plain SQLite.
class RawDatabase {
public:
    RawDatabase(const std::filesystem::path& path, const std::string& key) {
        sqlite3_open(path.c_str(), &m_db);
        if (!key.empty()) sqlite3_key(m_db, key.data(), static_cast<int>(key.size()));
    }
    ~RawDatabase() { sqlite3_close_v2(m_db); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    int Exec(const std::string& sql) {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    // The first column of every row, or {"<error>"} when the query fails.
    std::vector<std::string> Column(const std::string& sql) {
        std::vector<std::string> values;
        char* error = nullptr;
        const int code = sqlite3_exec(
            m_db, sql.c_str(),
            [](void* out, int, char** row, char**) {
                static_cast<std::vector<std::string>*>(out)->push_back(row[0] ? row[0] : "<null>");
                return 0;
            },
            &values, &error);
        sqlite3_free(error);
        if (code != SQLITE_OK) return {"<error>"};
        return values;
    }

private:
    sqlite3* m_db = nullptr;
};

// Sets an environment variable for one test and puts the old value back.
class EnvironmentOverride {
public:
    EnvironmentOverride(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentOverride() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace ferrovane::testing
