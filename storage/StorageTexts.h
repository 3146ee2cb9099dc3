// Every log line and error text of the storage subsystem, in one place.
// Formats are printf-style; "%ld" is an SQLite result code, "%s" UTF-8 text.
#pragma once

#include "platform/Translation.h"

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
    "[CZELDBModule] Value beyond the field's range, default kept.(%s=%s)";
inline constexpr const char* kPartialNumber =
    "[CZELDBModule] Value read as a number up to its first other character.(%s=%s)";
inline constexpr const char* kSaveRolledBack =
    "[CZELDBModule::%s] Save failed, previous content kept.(%d)";

// The configuration module.
inline constexpr const char* kSetTaskStatusFailed = "Set task status operation failed.";
inline constexpr const char* kRefreshMismatch =
    "Can not refresh download urls, the datum from server dismatches with each other.";
inline constexpr const char* kNoTasksToRefresh = "No valid tasks to refresh.";
inline constexpr const char* kRefreshUnauthenticated =
    "[CZELConfigModule::RefreshDownloadUrls] Server list not authenticated, download urls kept.";
inline constexpr const char* kNoInstallUrl = "Can not get valid install file url.";
inline constexpr const char* kNoInstallPath = "Can not get valid install file path.";
inline constexpr const char* kUnsafeSaveName =
    "[CZELConfigModule] Unsafe file name refused, task skipped.(%s)";
inline constexpr const char* kUpdateFileReused =
    "[CZELConfigModule] Update: file reused, not fetched.(%s -> %s)(%s)";
inline constexpr const char* kUpdateSummary =
    "[CZELConfigModule] Update: %zu files kept, %zu put in place (%llu bytes), %zu stale, "
    "%llu bytes read to check them.";
inline constexpr const char* kUpdateOldFilesRemoved =
    "[CZELConfigModule] Update complete: %zu files only the old list held removed.";
inline constexpr const char* kPatchNoIndex =
    "[CZELConfigModule] Patch: no usable chunk index, the whole file is fetched.(%s)(%s)";
inline constexpr const char* kPatchNothingFound =
    "[CZELConfigModule] Patch: none of the file's chunks found, the whole file is fetched.(%s)";
inline constexpr const char* kPatchSeeded =
    "[CZELConfigModule] Patch: %s has %llu bytes from files here, %llu to fetch in %zu ranges "
    "(%llu bytes read to find them).";
inline constexpr const char* kUpdateListUnsaved =
    "[CZELConfigModule::RefreshDownloadUrls] Old file list not saved, its files are not reused.";
inline constexpr const char* kLaunchFailed =
    "[CZELConfigModule::OnLaunchSetup] Start installer failed.(%d)(%s)";
inline constexpr const char* kInstallerRefused =
    "[CZELConfigModule::OnLaunchSetup] Installer not started, its bytes are not vouched "
    "for.(%d)(%s)";
inline constexpr const char* kInstallerDigestKept =
    "[CZELConfigModule] Digest of the installer kept.(%s)(%s)";
inline constexpr const char* kInstallerDigestUnreadable =
    "[CZELConfigModule] Installer cannot be read for its digest.(%s)";
inline constexpr const char* kOpenFolderFailed =
    "[CZELConfigModule::OnOpenDownloadFolder] Open folder failed.(%d)(%s)";
inline constexpr const char* kSecretIdInvalid =
    "[CZELConfigModule] secret_id cannot be deciphered, 0 used.";
inline constexpr const char* kAutoStartFailed =
    "[CZELConfigModule::OnExitDialogChoice] Autostart entry failed.(%s)";
inline constexpr const char* kNoDatabaseModule =
    "[CZELConfigModule::OnUiReady] No database module.";
inline constexpr const char* kCastFailed = "[CZELConfigModule::%s]Dynamic cast failed.";

inline constexpr const char* kTaskRefused =
    "[CZELConfigModule] Configuration entry refused.(%s)(%s)";
inline constexpr const char* kSetAside = "[%s::InitializeDB] Damaged db file kept aside.(%s)";
inline constexpr const char* kSetAsideFailed =
    "[%s::InitializeDB] Damaged db file cannot be kept aside, left untouched.(%s)";
inline constexpr const char* kDbUnavailable =
    "[%s::InitializeDB] Db file not readable now, left untouched.(%d)(%s)";
inline constexpr const char* kSizeMismatch =
    "[CZELConfigModule] File size differs from the configuration, not complete.(%s)(%llu of %llu)";
inline constexpr const char* kUnbookedFileDamaged =
    "[CZELConfigModule] File booked as being downloaded fails its digest, waits again.(%s)";
inline constexpr const char* kMadeEarlierRunsPrivate =
    "[CZELDBModule::Start] Made private what older runs left open to others: %d files and folders.";
inline constexpr const char* kMoveJournalUnreadable =
    "[CZELConfigModule] Move journal not understood, ignored.(%s)";
inline constexpr const char* kMoveBegun = "[CZELConfigModule] Moving the game.(%s)(%s)";
inline constexpr const char* kMoveEnded = "[CZELConfigModule] Move of the game ended.";
inline constexpr const char* kCompleteFolderGone =
    "[CZELConfigModule] Completion not booked: the download folder is gone.(%s)(%s)";
inline constexpr const char* kFolderOwnedElsewhere =
    "[CZELDBModule::Start] Another program uses this program folder; nothing opened.(%s)";
inline constexpr const char* kShippedCopied =
    "[CZELDBModule::Start] Configuration of the installed program copied.(%s)";
inline constexpr const char* kShippedCopyFailed =
    "[CZELDBModule::Start] Configuration of the installed program not copied, the last copy "
    "kept.(%s)(%s)";
inline constexpr const char* kSetupPendingFailed =
    "[CZELConfigModule] Pending installer flag not saved.(%d)";

// Sentences for the user, one per refused entry or damaged file; the front
// ends show them (escaping control characters). Message ids in the log's
// English (a refused entry is logged with its sentence): the configuration
// module shows them through platform::Tr, po/zh_CN.po gives the Chinese. "%s" is UTF-8 text from
// the configuration, a file name or an address.
inline constexpr const char* kWarnDuplicateUrl =
    N_("The game configuration lists the address %s twice; the later entry (\"%s\") was skipped.");
inline constexpr const char* kWarnDuplicateName =
    N_("The game configuration lists the file \"%s\" twice; the later entry (%s) was skipped.");
inline constexpr const char* kWarnEmptyUrl =
    N_("The game configuration lists the file \"%s\" without a download address; it was skipped.");
inline constexpr const char* kWarnUnsafeName =
    N_("The file \"%s\" was skipped: its name would leave the download folder.");
inline constexpr const char* kWarnNameTooLong =
    N_("The file \"%s\" was skipped: a part of its name is longer than the file system allows "
       "(%d bytes with the partial-download suffix).");
inline constexpr const char* kWarnPathTooLong =
    N_("The file \"%s\" was skipped: its path in the download folder is longer than the file "
       "system allows (%d bytes).");
inline constexpr const char* kWarnBadMd5 =
    N_("The file \"%s\" was skipped: its MD5 checksum \"%s\" is not 32 hexadecimal digits.");
inline constexpr const char* kWarnConfigDamaged =
    N_("The game configuration (Database/conf.db) is damaged and cannot be used; it was kept as "
       "%s. Reinstall the game's downloader to get a good one.");
inline constexpr const char* kWarnConfigDamagedNotKept =
    N_("The game configuration (Database/conf.db) is damaged and cannot be used; it was left as it "
       "is (%s).");
inline constexpr const char* kWarnConfigUnreadable =
    N_("The game configuration (Database/conf.db) cannot be read at the moment; it was left as it "
       "is. Close any other program using it and start again.");
inline constexpr const char* kWarnRegistryUnreadable =
    N_("The saved download state (Database/reg.db) cannot be read at the moment; it was left as it "
       "is, and this run neither reads nor saves it.");
inline constexpr const char* kWarnRegistryDamaged =
    N_("The saved download state (Database/reg.db) was damaged and has been started afresh; it was "
       "kept as %s. Files already in the download folder are found again.");
inline constexpr const char* kWarnRegistryDamagedNotKept =
    N_("The saved download state (Database/reg.db) is damaged and could not be kept aside (%s); "
       "this run neither reads nor saves it.");
inline constexpr const char* kWarnLockFolderUnsafe =
    N_("The lock folder %s (used because XDG_RUNTIME_DIR is not set) belongs to another user or is "
       "open to other users, so another user could stop this download; this run stops without "
       "changing anything. Remove that folder, or set XDG_RUNTIME_DIR to a folder of your own.");
inline constexpr const char* kWarnOtherProgram =
    N_("Another Ferrovane is already running on this program folder (%s); this one stops without "
       "changing anything.");

// Debugger channel lines.
inline constexpr const char* kExitDirectly = "\r\nExit app directly.\r\n";
inline constexpr const char* kSetAutoBoot = "\r\nSetAutoBoot\r\n";
inline constexpr const char* kUnsetAutoBoot = "\r\nUnSetAutoBoot\r\n";
inline constexpr const char* kSetExitSpeeds = "\r\nSet Exit backend speeds.(%d + %d)\r\n";

}  // namespace ferrovane::text
