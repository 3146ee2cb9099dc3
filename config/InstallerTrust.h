// Which file the program starts as the installer, and what its bytes must be
// before it may start.
//
// A digest counts only from an authenticated source: conf.db (the
// publisher's file) or a file list that came over verified HTTPS (the only
// list that may replace conf.db's). An installer listed without an MD5 may
// start only when it was itself fetched over verified HTTPS (the engine
// checks the peer and follows redirects to https only): the digest of what
// arrived is taken when its download completes and kept in reg.db
// ("installer_md5") for the check before each start. One listed at a plain
// http address without an MD5 never starts.
//
// Right before the start the file is opened without following a link at its
// name, hashed from that descriptor and compared; the same descriptor is
// then started (LaunchProgramFromDescriptor), so a file put in its place
// after the check is never the one that runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ConfigTask.h"
#include "model/InstallerStart.h"
#include "nimbradl/FolderWalk.h"

namespace ferrovane {

// The task started as the installer: the last with file_type 1, else the
// last task; none for an empty list.
const tagConfigTask* InstallerTaskOf(const std::vector<tagConfigTask>& tasks);

// True for an https address: fetched with the peer verified, never
// redirected to plain http.
bool IsVerifiedHttpsUrl(std::string_view url);

// The installer has no MD5 of its own and comes over verified HTTPS: the
// digest of what arrived is taken when its download completes.
bool TakesDigestAtCompletion(const tagConfigTask& installer);

// The digest taken when an installer without an MD5 completed, and its url.
struct KeptInstallerDigest {
    std::string url;
    std::string md5;  // 32 lower-case hex digits; empty: none kept
};
// As reg.db stores it: "<md5> <url>".
std::string KeptDigestText(const KeptInstallerDigest& kept);
// Nothing kept (an empty md5) for a text that is not one.
KeptInstallerDigest KeptDigestFromText(std::string_view text);

// The digest the installer's bytes must have, or why nothing vouches for them.
struct ExpectedDigest {
    std::string md5;
    InstallerStartResult refusal = InstallerStartResult::Started;  // Started: md5 holds it
};
ExpectedDigest ExpectedInstallerDigest(const tagConfigTask& installer,
                                       const KeptInstallerDigest& kept);

// A descriptor that closes itself.
using CFileDescriptor = nimbradl::UniqueFd;

// Opens `path` for its start: without following a link at its name, a
// regular file, its bytes hashed from that descriptor and equal to
// `expectedMd5` (either case). Started (and `opened` holds it), or why not.
InstallerStartResult OpenVerifiedInstaller(const std::string& path, const std::string& expectedMd5,
                                           CFileDescriptor& opened);

// The MD5 of the regular file at `path` (not a link there); nothing when it
// is not one or cannot be read.
std::optional<std::string> Md5OfRegularFile(const std::string& path);

}  // namespace ferrovane
