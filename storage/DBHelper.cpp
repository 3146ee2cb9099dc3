#include "storage/DBHelper.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "core/LogModule.h"
#include "platform/DataDirectory.h"
#include "platform/PrivateFiles.h"
#include "platform/TextConversion.h"
#include "storage/DatabaseEncryption.h"
#include "storage/DatabaseKey.h"
#include "storage/DatabaseSchema.h"
#include "storage/StorageTexts.h"

namespace ferrovane {
namespace {

constexpr int kFileAttempts = 3;
constexpr auto kFileRetryDelay = std::chrono::milliseconds(50);
constexpr int kBusyTimeoutMs = 2000;
constexpr int kOwnRefusal = 1;

// The files SQLite keeps beside a database; a stale journal next to a new
// file would be replayed into it, so they go with the database.
constexpr const char* kSidecarSuffixes[] = {"-journal", "-wal", "-shm"};

std::string FormatText(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

CDBHelper::~CDBHelper() {
    platform::CAutoLock lock(m_lock);
    if (m_handle) sqlite3_close_v2(m_handle);
}

std::filesystem::path CDBHelper::DatabaseFolder() {
    return platform::GetDataDirectory() / schema::kDatabaseFolder;
}

bool CDBHelper::SetDBFile(const std::string& fileName) {
    const std::filesystem::path folder = DatabaseFolder();
    m_filePath = folder / fileName;
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) std::filesystem::create_directory(folder, ec);
    m_openPath = m_filePath;
    if (!std::filesystem::exists(m_filePath, ec)) return CreateDB(m_filePath);
    return true;
}

int CDBHelper::Initialize() {
    platform::CAutoLock lock(m_lock);
    if (m_handle) return 0;
    return InitializeDB();
}

bool CDBHelper::IsOpen() const {
    platform::CAutoLock lock(m_lock);
    return m_handle != nullptr;
}

std::wstring CDBHelper::LastError() const {
    platform::CAutoLock lock(m_lock);
    return m_lastError;
}

bool CDBHelper::CreateDB(const std::filesystem::path& path) {
    for (int attempt = 1; attempt <= kFileAttempts; ++attempt) {
        // 0600 from the start: reg.db holds the proxy password, and SQLite gives
        // its journal and WAL files the mode of the database file.
        const int fd = platform::OpenPrivateFile(path, O_WRONLY | O_TRUNC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        LogFormat(KernelModuleLog(), text::kCreateDbFailed, static_cast<unsigned>(errno));
        if (attempt < kFileAttempts) std::this_thread::sleep_for(kFileRetryDelay);
    }
    return false;
}

bool CDBHelper::DeleteDB(const std::filesystem::path& path) {
    for (const char* suffix : kSidecarSuffixes) ::unlink((path.string() + suffix).c_str());
    for (int attempt = 1; attempt <= kFileAttempts; ++attempt) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
        LogFormat(KernelModuleLog(), text::kDeleteDbFailed, static_cast<unsigned>(errno));
        if (attempt < kFileAttempts) std::this_thread::sleep_for(kFileRetryDelay);
    }
    return false;
}

void CDBHelper::SetLastError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string message = FormatText(format, args);
    va_end(args);
    platform::CAutoLock lock(m_lock);
    m_lastError = platform::Utf8ToWide(message);
}

void CDBHelper::LogLastError() const {
    if (!KernelModuleLog().IsEnabled()) return;
    LogText(KernelModuleLog(), platform::WideToUtf8(LastError()));
}

// `format` is one of the "(%ld-%s)" texts of StorageTexts.h.
int CDBHelper::SetSqliteError(const char* format, int code) {
    const char* message = m_handle ? sqlite3_errmsg(m_handle) : sqlite3_errstr(code);
    char buffer[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, sizeof(buffer), format, static_cast<long>(code), message);
#pragma GCC diagnostic pop
    SetLastError("%s", buffer);
    return code;
}

int CDBHelper::Open() {
    if (m_openPath.empty()) {
        SetLastError("%s", text::kInvalidDbPath);
        return kOwnRefusal;
    }
    platform::CAutoLock lock(m_lock);
    if (m_handle) return 0;
    return OpenLocked();
}

int CDBHelper::OpenLocked() {
    const std::string path = m_openPath.string();
    const std::string key = BuildDatabaseKey();
    if (const int code = EncryptPass(path, key); code != 0) return code;

    int code = sqlite3_open(path.c_str(), &m_handle);
    if (code != SQLITE_OK) {
        SetLastError(text::kOpenFailed, static_cast<long>(code), sqlite3_errstr(code),
                     path.c_str());
        sqlite3_close_v2(m_handle);  // sqlite3_open hands out a handle even when it fails
        m_handle = nullptr;
        return code;
    }
    code = sqlite3_key(m_handle, key.data(), static_cast<int>(key.size()));
    if (code != SQLITE_OK) return SetSqliteError(text::kKeyFailed, code);
    sqlite3_exec(m_handle, "PRAGMA cache_size=4000;", nullptr, nullptr, nullptr);
    return ConfigureConnection();
}

int CDBHelper::EncryptPass(const std::string& path, const std::string& key) {
    const EncryptionResult result = EncryptPlainDatabaseInPlace(path, key);
    if (result.code != 0) {
        SetLastError(text::kEncryptFailed, static_cast<long>(result.code), result.message.c_str(),
                     path.c_str());
        return result.code;
    }
    if (result.encrypted) LogFormat(KernelModuleLog(), text::kEncryptedInPlace, path.c_str());
    return 0;
}

int CDBHelper::ConfigureConnection() {
    int code = sqlite3_extended_result_codes(m_handle, 1);
    if (code != SQLITE_OK) return SetSqliteError(text::kExtendedCodesFailed, code);
    code = sqlite3_busy_timeout(m_handle, kBusyTimeoutMs);
    if (code != SQLITE_OK) return SetSqliteError(text::kBusyTimeoutFailed, code);
    return 0;
}

int CDBHelper::Close() {
    platform::CAutoLock lock(m_lock);
    if (!m_handle) return 0;
    const int code = sqlite3_close_v2(m_handle);
    if (code != SQLITE_OK) {
        SetLastError(text::kCloseV2Failed, static_cast<long>(sqlite3_errcode(m_handle)),
                     sqlite3_errmsg(m_handle));
        return code;
    }
    m_handle = nullptr;
    return 0;
}

int CDBHelper::ExecuteStatement(const std::string& sql) {
    platform::CAutoLock lock(m_lock);
    if (!m_handle) {
        SetLastError("%s", text::kExecuteNoDb);
        return kOwnRefusal;
    }
    if (sqlite3_exec(m_handle, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return 0;
    const int code = sqlite3_extended_errcode(m_handle);
    SetLastError(text::kExecuteFailed, static_cast<long>(code), sqlite3_errmsg(m_handle),
                 sql.c_str());
    return code;
}

int CDBHelper::QueryStatement(const std::string& sql, CQueryTable& table) {
    table.Reset();
    platform::CAutoLock lock(m_lock);
    if (!m_handle) {
        SetLastError("%s", text::kQueryNoDb);
        return kOwnRefusal;
    }
    char* error = nullptr;
    if (table.Fill(m_handle, sql.c_str(), &error) == SQLITE_OK) {
        sqlite3_free(error);
        return 0;
    }
    const int code = sqlite3_extended_errcode(m_handle);
    SetLastError(text::kQueryFailed, static_cast<long>(code), sqlite3_errmsg(m_handle),
                 error ? error : "", sql.c_str());
    sqlite3_free(error);
    return code;
}

namespace {

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

void Bind(sqlite3_stmt* statement, int index, const SqlValue& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        sqlite3_bind_int64(statement, index, *number);
    } else {
        const std::string& text = std::get<std::string>(value);
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
    }
}

// The statement with this row's values in place, for the log line.
std::string ExpandedSql(sqlite3_stmt* statement) {
    char* expanded = sqlite3_expanded_sql(statement);
    std::string text = expanded ? expanded : sqlite3_sql(statement);
    sqlite3_free(expanded);
    return text;
}

int RunControlStatement(sqlite3* handle, const char* sql) {
    return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK
               ? 0
               : sqlite3_extended_errcode(handle);
}

}  // namespace

int CDBHelper::ExecuteRowsStatement(const std::string& sql, const std::vector<SqlRow>& rows) {
    platform::CAutoLock lock(m_lock);
    if (!m_handle) {
        SetLastError("%s", text::kExecuteNoDb);
        return kOwnRefusal;
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_handle, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        const int code = sqlite3_extended_errcode(m_handle);
        SetLastError(text::kExecuteFailed, static_cast<long>(code), sqlite3_errmsg(m_handle),
                     sql.c_str());
        return code;
    }
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(raw);
    for (const SqlRow& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) Bind(raw, static_cast<int>(i + 1), row[i]);
        if (sqlite3_step(raw) != SQLITE_DONE) {
            const int code = sqlite3_extended_errcode(m_handle);
            SetLastError(text::kExecuteFailed, static_cast<long>(code), sqlite3_errmsg(m_handle),
                         ExpandedSql(raw).c_str());
            LogLastError();
        }
        sqlite3_reset(raw);
        sqlite3_clear_bindings(raw);
    }
    return 0;
}

int CDBHelper::BeginStatement() {
    platform::CAutoLock lock(m_lock);
    if (!m_handle) {
        SetLastError("%s", text::kBeginNoDb);
        return kOwnRefusal;
    }
    const int code = RunControlStatement(m_handle, "BEGIN IMMEDIATE");
    if (code != 0)
        SetLastError(text::kBeginFailed, static_cast<long>(code), sqlite3_errmsg(m_handle));
    return code;
}

int CDBHelper::CommitStatement() {
    platform::CAutoLock lock(m_lock);
    if (!m_handle) {
        SetLastError("%s", text::kCommitNoDb);
        return kOwnRefusal;
    }
    const int code = RunControlStatement(m_handle, "COMMIT");
    if (code != 0)
        SetLastError(text::kCommitFailed, static_cast<long>(code), sqlite3_errmsg(m_handle));
    return code;
}

int CDBHelper::RollbackStatement() {
    platform::CAutoLock lock(m_lock);
    if (!m_handle) {
        SetLastError("%s", text::kRollbackNoDb);
        return kOwnRefusal;
    }
    if (sqlite3_get_autocommit(m_handle))
        return 0;  // nothing open (SQLite may have rolled back itself)
    const int code = RunControlStatement(m_handle, "ROLLBACK");
    if (code != 0)
        SetLastError(text::kRollbackFailed, static_cast<long>(code), sqlite3_errmsg(m_handle));
    return code;
}

int CDBHelper::LoggedResult(int result) const {
    if (result != 0) LogLastError();
    return result;
}

int CDBHelper::Execute(const std::string& sql) {
    platform::CAutoLock lock(m_lock);
    return LoggedResult(ExecuteStatement(sql));
}

int CDBHelper::Query(const std::string& sql, CQueryTable& table) {
    platform::CAutoLock lock(m_lock);
    return LoggedResult(QueryStatement(sql, table));
}

int CDBHelper::ExecuteRows(const std::string& sql, const std::vector<SqlRow>& rows) {
    platform::CAutoLock lock(m_lock);
    return LoggedResult(ExecuteRowsStatement(sql, rows));
}

int CDBHelper::BeginTransaction() {
    platform::CAutoLock lock(m_lock);
    return LoggedResult(BeginStatement());
}

int CDBHelper::CommitTransaction() {
    platform::CAutoLock lock(m_lock);
    return LoggedResult(CommitStatement());
}

int CDBHelper::RollbackTransaction() {
    platform::CAutoLock lock(m_lock);
    return LoggedResult(RollbackStatement());
}

std::optional<CDBHelper::Damage> CDBHelper::FoundDamaged() const {
    platform::CAutoLock lock(m_lock);
    return m_damage;
}

CDBHelper::FileState CDBHelper::CheckVersion(int& code) {
    CQueryTable table;
    code = QueryStatement(schema::kVersionQuery, table);
    if (code == 0) {
        const std::string value = table.Rows() >= 1 ? table.Text(1, 1) : std::string();
        char* end = nullptr;
        const long version = std::strtol(value.c_str(), &end, 10);
        if (!value.empty() && *end == '\0' && version == schema::kDbVersion)
            return FileState::Current;
        return FileState::Damaged;  // another version, or no version row
    }
    std::error_code ec;
    if (std::filesystem::file_size(m_filePath, ec) == 0 && !ec) return FileState::New;
    switch (code & 0xff) {
        case SQLITE_NOTADB:   // damaged, or encrypted under another key
        case SQLITE_CORRUPT:  // damaged
        case SQLITE_ERROR:    // a database without our tables
        case SQLITE_FORMAT:
            return FileState::Damaged;
        default:
            return FileState::Unavailable;  // busy, locked, I/O: the file may be fine
    }
}

int CDBHelper::InitializeVersioned(const char* className, std::span<const char* const> tables,
                                   WhenDamaged whenDamaged) {
    platform::CAutoLock lock(m_lock);
    if (const int code = Close(); code != 0) return LoggedResult(code);
    if (const int code = Open(); code != 0) return LoggedResult(code);
    int code = 0;
    switch (CheckVersion(code)) {
        case FileState::Current:
            return 0;
        case FileState::New:
            return Rebuild(className, tables);
        case FileState::Unavailable:
            LogFormat(KernelModuleLog(), text::kDbUnavailable, className, code, m_filePath.c_str());
            Close();
            return code;
        case FileState::Damaged:
            break;
    }
    if (const int refused = KeepDamagedAside(className); refused != 0) return refused;
    if (whenDamaged == WhenDamaged::StayClosed) return kOwnRefusal;
    return Rebuild(className, tables);
}

int CDBHelper::KeepDamagedAside(const char* className) {
    if (const int code = Close(); code != 0) return LoggedResult(code);
    std::string reason;
    int error = 0;
    const auto keptAs = MoveAsideAsDamaged(m_filePath, reason, &error);
    if (!keptAs) {
        LogFormat(KernelModuleLog(), text::kSetAsideFailed, className, reason.c_str());
        m_damage = Damage{{}, reason, error};
        return kOwnRefusal;
    }
    LogFormat(KernelModuleLog(), text::kSetAside, className, keptAs->c_str());
    m_damage = Damage{*keptAs, {}, 0};
    return 0;
}

int CDBHelper::Rebuild(const char* className, std::span<const char* const> tables) {
    LogFormat(KernelModuleLog(), text::kRebuilding, className, m_filePath.c_str());
    if (const int code = Close(); code != 0) return LoggedResult(code);
    if (!DeleteDB(m_filePath) || !CreateDB(m_filePath)) {
        LogFormat(KernelModuleLog(), text::kCannotRebuild, className, m_filePath.c_str());
        return kOwnRefusal;
    }
    if (const int code = Open(); code != 0) return LoggedResult(code);
    for (const char* statement : tables) {
        if (const int code = ExecuteStatement(statement); code != 0) return LoggedResult(code);
    }
    char versionRow[128];
    std::snprintf(versionRow, sizeof(versionRow), schema::kVersionInsert, schema::kDbVersion);
    return LoggedResult(ExecuteStatement(versionRow));
}

std::optional<std::filesystem::path> MoveAsideAsDamaged(const std::filesystem::path& file,
                                                        std::string& reason, int* error) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), ".damaged-%Y%m%d-%H%M%S", &local);
    std::string suffix = stamp;
    const auto taken = [&](const std::string& candidate) {
        std::error_code ec;
        if (std::filesystem::exists(file.string() + candidate, ec)) return true;
        for (const char* sidecar : kSidecarSuffixes) {
            if (std::filesystem::exists(file.string() + sidecar + candidate, ec)) return true;
        }
        return false;
    };
    for (int attempt = 2; taken(suffix) && attempt < 100; ++attempt)
        suffix = std::string(stamp) + "-" + std::to_string(attempt);
    const std::filesystem::path keptAs = file.string() + suffix;
    const bool everyNameTaken = taken(suffix);
    if (everyNameTaken || ::rename(file.c_str(), keptAs.c_str()) != 0) {
        const int failure = everyNameTaken ? EEXIST : errno;
        if (error) *error = failure;
        reason = std::string(std::strerror(failure)) + ": " + file.string();
        return std::nullopt;
    }
    // A journal belongs to its database: replayed into a new file it would
    // damage it, beside the kept copy it may still repair it.
    for (const char* sidecar : kSidecarSuffixes) {
        const std::string from = file.string() + sidecar;
        std::error_code ec;
        if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, from + suffix, ec);
    }
    return keptAs;
}

bool ReadKeyValuesReadOnly(const std::filesystem::path& file, const char* sql,
                           std::map<std::string, std::string>& values) {
    sqlite3* db = nullptr;
    const std::string key = BuildDatabaseKey();
    int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (code == SQLITE_OK) code = sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    if (code == SQLITE_OK) {
        code = sqlite3_exec(
            db, sql,
            [](void* out, int columns, char** row, char**) {
                if (columns >= 2 && row[0])
                    (*static_cast<std::map<std::string, std::string>*>(out))[row[0]] =
                        row[1] ? row[1] : "";
                return 0;
            },
            &values, nullptr);
    }
    sqlite3_close_v2(db);
    return code == SQLITE_OK;
}

}  // namespace ferrovane
