// Every log line and error text of the storage subsystem, in one place.
// Formats are printf-style; "%ld" is an SQLite result code, "%s" UTF-8 text.
#pragma once

namespace ferrovane::text {

// The encrypted database helper.
inline constexpr const char* kMutexAllocFailed = "sqlite3_mutex_alloc failed.";
inline constexpr const char* kInvalidDbPath = "Invalid db path.(Empty)";
inline constexpr const char* kOpenFailed = "sqlite3_open failed.(%ld-%s)(%s)";
inline constexpr const char* kEncryptFailed = "sqlite3_open 1 failed.(%ld-%s)(%s)";
inline constexpr const char* kCloseFailed = "sqlite3_close failed.(%ld-%s)(%s)";
inline constexpr const char* kKeyFailed = "sqlite3_key failed.(%ld-%s)";
inline constexpr const char* kExtendedCodesFailed = "sqlite3_extended_result_codes failed.(%ld-%s)";
inline constexpr const char* kBusyTimeoutFailed = "sqlite3_busy_timeout failed.(%ld-%s)";
inline constexpr const char* kCloseV2Failed = "sqlite3_close_v2 failed.(%ld-%s)";
inline constexpr const char* kBeginNoDb = "BeginTransaction failed.(DB is NULL)";
inline constexpr const char* kBeginFailed = "sqlite3_exec BEGIN IMMEDIATE failed.(%ld-%s)";
inline constexpr const char* kCommitNoDb = "CommitTransaction failed.(DB is NULL)";
inline constexpr const char* kCommitFailed = "sqlite3_exec COMMIT failed.(%ld-%s)";
inline constexpr const char* kRollbackNoDb = "RollbackTransaction failed.(DB is NULL)";
inline constexpr const char* kRollbackFailed = "sqlite3_exec ROLLBACK failed.(%ld-%s)";
inline constexpr const char* kExecuteNoDb = "Execute failed.(DB is NULL)";
inline constexpr const char* kExecuteFailed = "sqlite3_exec failed.(%ld-%s)(%s)";
inline constexpr const char* kQueryNoDb = "Query failed.(DB is NULL)";
inline constexpr const char* kQueryFailed = "sqlite3_get_table failed.(%ld-%s)(%s)(%s)";
inline constexpr const char* kCreateDbFailed = "[CDBHelper::CreateDB] Failed. (errCode=%u)";
inline constexpr const char* kDeleteDbFailed = "[CDBHelper::DeleteDB] Failed. (errCode=%u)";
inline constexpr const char* kEncryptInPlaceFailed =
    "[CDBHelper::EncryptPlainFile] Failed.(%ld-%s)(%s)";
inline constexpr const char* kEncryptedInPlace =
    "[CDBHelper::EncryptPlainFile] Plain database encrypted.(%s)";
inline constexpr const char* kCannotRebuild = "[%s::InitializeDB] Cannot rebuild db file.(-%s)";
inline constexpr const char* kRebuilding = "[%s::InitializeDB] Rebuilding db file.(%s)";

// The database module and the records it reads.
inline constexpr const char* kBadNumber =
    "[CZELDBModule] Value is not a valid number, default kept.(%s=%s)";
inline constexpr const char* kSaveRolledBack =
    "[CZELDBModule::%s] Save failed, previous content kept.(%d)";

// The configuration module.
inline constexpr const char* kSetTaskStatusFailed = "Set task status operation failed.";
inline constexpr const char* kRefreshMismatch =
    "Can not refresh download urls, the datum from server dismatches with each other.";
inline constexpr const char* kNoTasksToRefresh = "No valid tasks to refresh.";
inline constexpr const char* kNoInstallUrl = "Can not get valid install file url.";
inline constexpr const char* kNoInstallPath = "Can not get valid install file path.";
inline constexpr const char* kUnsafeSaveName =
    "[CZELConfigModule] Unsafe file name refused, task skipped.(%s)";
inline constexpr const char* kDeleteOutsideRefused =
    "[CZELConfigModule::RefreshDownloadUrls] Refused to delete outside the download folder.(%s)";
inline constexpr const char* kLaunchFailed =
    "[CZELConfigModule::OnLaunchSetup] Start installer failed.(%d)(%s)";
inline constexpr const char* kOpenFolderFailed =
    "[CZELConfigModule::OnOpenDownloadFolder] Open folder failed.(%d)(%s)";
inline constexpr const char* kSecretIdInvalid =
    "[CZELConfigModule] secret_id cannot be deciphered, 0 used.";
inline constexpr const char* kAutoStartFailed =
    "[CZELConfigModule::OnExitDialogChoice] Autostart entry failed.(%s)";
inline constexpr const char* kNoDatabaseModule =
    "[CZELConfigModule::OnUiReady] No database module.";
inline constexpr const char* kCastFailed = "[CZELConfigModule::%s]Dynamic cast failed.";
inline constexpr const char* kInstanceLockFailed =
    "[CSingleInstance::Acquire] Lock file failed.(%d)(%s)";

// Debugger channel lines.
inline constexpr const char* kExitDirectly = "\r\nExit app directly.\r\n";
inline constexpr const char* kSetAutoBoot = "\r\nSetAutoBoot\r\n";
inline constexpr const char* kUnsetAutoBoot = "\r\nUnSetAutoBoot\r\n";
inline constexpr const char* kSetExitSpeeds = "\r\nSet Exit backend speeds.(%d + %d)\r\n";
inline constexpr const char* kAdaptersFailed = "Call to GetAdaptersInfo failed.\n";

}  // namespace ferrovane::text
