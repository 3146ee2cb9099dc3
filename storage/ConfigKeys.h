// Keys of the common tables of conf.db and reg.db and of reg.db's setting table.
#pragma once

namespace ferrovane::key {

// conf.db common, in record order.
inline constexpr const char* kSecretId = "secret_id";
inline constexpr const char* kCcId = "cc_id";
inline constexpr const char* kFileFolder = "file_folder";
inline constexpr const char* kPackageType = "package_type";
inline constexpr const char* kDefaultSpeed = "default_speed";
inline constexpr const char* kIpPolicy = "ip_policy";
inline constexpr const char* kUinPolicy = "uin_policy";
inline constexpr const char* kRealtimeReport = "realtime_report";
inline constexpr const char* kLastVersion = "last_version";
inline constexpr const char* kActionReport = "action_report";
inline constexpr const char* kUpdateGraphtext = "update_graphtext";
inline constexpr const char* kUpdateWebpage = "update_webpage";
inline constexpr const char* kUpdateBulletin = "update_bulletin";
inline constexpr const char* kZelVersion = "zel_version";
inline constexpr const char* kZelDate = "zel_date";
inline constexpr const char* kGameVersion = "game_version";
inline constexpr const char* kIpPolicyUrl = "ip_policy_url";
inline constexpr const char* kIpPolicyPort = "ip_policy_port";
inline constexpr const char* kUinPolicyUrl = "uin_policy_url";
inline constexpr const char* kUinPolicyPort = "uin_policy_port";
inline constexpr const char* kVivaPolicyOpenUrl = "viva_policy_open_url";
inline constexpr const char* kVivaPolicyCloseUrl = "viva_policy_close_url";
inline constexpr const char* kVivaPolicyPort = "viva_policy_port";
inline constexpr const char* kLastversionPolicyUrl = "lastversion_policy_url";
inline constexpr const char* kLastversionPolicyPort = "lastversion_policy_port";
inline constexpr const char* kRealtimeReportPolicyUrl = "realtime_report_policy_url";
inline constexpr const char* kRealtimeReportPolicyPort = "realtime_report_policy_port";
inline constexpr const char* kActionReportUrl = "action_report_url";
inline constexpr const char* kActionReportPort = "action_report_port";
inline constexpr const char* kUpdateGraphtextUrl = "update_graphtext_url";
inline constexpr const char* kUpdateGraphtextPort = "update_graphtext_port";
inline constexpr const char* kUpdateWebpageUrl = "update_webpage_url";
inline constexpr const char* kUpdateWebpagePort = "update_webpage_port";
inline constexpr const char* kUpdateBulletinUrl = "update_bulletin_url";
inline constexpr const char* kUpdateBulletinPort = "update_bulletin_port";
inline constexpr const char* kRegeditPath = "regedit_path";

// reg.db common.
inline constexpr const char* kDownloadPath = "download_path";
inline constexpr const char* kSessionId = "session_id";
inline constexpr const char* kSessionDate = "session_date";
// "1" from the write that books the last file complete until the installer
// has been started; a run that finds it starts the installer.
inline constexpr const char* kSetupPending = "setup_pending";
// "1" while files a check found damaged wait for their download and the
// installer was not among them: completing them owes no installer start,
// also to a run that starts after this one ended.
inline constexpr const char* kRepairDataOnly = "repair_data_only";
// "<md5> <url>": the digest taken when an installer listed without an MD5
// completed over verified HTTPS; checked before each start of it.
inline constexpr const char* kInstallerDigest = "installer_md5";
// A move of the game to another folder under way: both folders, set before
// the first byte is written and cleared when the old files are gone
// (config/GameMove.h); a run that finds it finishes the move first.
inline constexpr const char* kMoveJournal = "move_journal";
// "1" while files found complete by their size in a folder new to reg.db (a
// copy the player put there) wait for the check of their MD5.
inline constexpr const char* kFoundUnverified = "found_unverified";

// The file list a new version was taken over ("<md5> <size> <name>" lines),
// from before the new list is saved until the new version is complete: its
// files are the ones the update may reuse, and those the new list does not
// hold are removed at the end (config/GameUpdate.h).
inline constexpr const char* kUpdateFrom = "update_from";
// Bytes of the new version the player already had when the update began
// (files reused, chunks put into partial files): the progress of an update
// counts the rest, what it fetches. Kept with "update_from".
inline constexpr const char* kUpdateBase = "update_base";

// reg.db setting, in saving order.
inline constexpr const char* kDownloadLimit = "download_limit";
inline constexpr const char* kDownloadSpeed = "download_speed";
inline constexpr const char* kUploadLimit = "upload_limit";
inline constexpr const char* kUploadSpeed = "upload_speed";
inline constexpr const char* kProxyType = "proxy_type";
inline constexpr const char* kProxyIp = "proxy_ip";
inline constexpr const char* kProxyPort = "proxy_port";
inline constexpr const char* kProxyUser = "proxy_user";
inline constexpr const char* kProxyPwd = "proxy_pwd";
inline constexpr const char* kProxyDomain = "proxy_domain";
inline constexpr const char* kSpeedSchedule = "speed_schedule";
inline constexpr const char* kMeteredAllowed = "metered_allowed";
inline constexpr const char* kLanPeers = "lan_peers";
inline constexpr const char* kLanShare = "lan_share";
inline constexpr const char* kBackgroundMode = "background_mode";

}  // namespace ferrovane::key
