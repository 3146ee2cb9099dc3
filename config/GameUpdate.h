// A new version of the game taken over the old one, without fetching again
// what the player has: every file of the new list whose size and MD5 equal a
// file already there (at the same name, or at another name of the old list:
// a file renamed or moved to another sub-folder) is kept or put in place,
// and only after its digest was checked.
//
// The old game stays whole until the new one is complete: a file put in place
// is written beside its final name (reflinked, hard linked, else copied),
// checked, and only then renamed over it, so a name holds either its old
// file or its verified successor at every moment; files only the old list
// names are removed once the new version is complete. reg.db keeps the old
// list ("update_from") from before the new list is saved until then, so a run
// that ends half way continues the update where it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/ConfigTask.h"

namespace ferrovane {

// What beside a file's final name holds its copy while the copy is checked.
inline constexpr std::string_view kReuseSuffix = ".ttr";

// A file of the list an update started from.
struct OldFile {
    std::string save_name;
    std::uint64_t size = 0;
    std::string md5;  // lower-case hex, or empty when the list had none
};

// At most this many files in a stored old list; more is no list of ours.
inline constexpr std::size_t kMaxOldFiles = 1'000'000;

// The files of a list; names with a line break or without a safe relative
// form are left out.
std::vector<OldFile> OldFilesOf(const std::vector<tagConfigTask>& tasks);
// The old list as reg.db keeps it: one line per file, "<md5|-> <size> <name>".
std::string EncodeOldFiles(const std::vector<OldFile>& files);
// The stored text read back; a line that is not one of ours is skipped, and
// reading stops after kMaxOldFiles files.
std::vector<OldFile> DecodeOldFiles(std::string_view text);

// What taking `fresh` over `current` fetches at most: the files of `fresh`
// whose size and MD5 no file of `current` has (a patch fetches less).
std::uint64_t UpdateFetchAtMost(const std::vector<tagConfigTask>& fresh,
                                const std::vector<tagConfigTask>& current);

// What the update found for one file of the new list.
enum class ReuseVerdict {
    Untouched,  // nothing of the old game stands for it: it downloads as usual
    Kept,       // its name holds the old list's file with the same size and MD5
    Verified,   // its name holds a file whose MD5 was checked (there or put in place)
    Stale,      // its name holds an old file of its size with other bytes
};

struct ReuseResult {
    std::string url;
    ReuseVerdict verdict = ReuseVerdict::Untouched;
    std::string from;          // the old name whose bytes were put in place
    std::uint64_t placed = 0;  // bytes put in place from another name
    std::uint64_t hashed = 0;  // bytes read to check digests
    std::string placedBy;      // "clone", "link" or "copy"
};

// Every task of `fresh` (the new list) against the files under `folder`:
// what its name holds, checked when the old list does not vouch for it;
// for a name without its file, a file of the old list with the same size
// and MD5 put in place. Nothing outside `folder` is read or written (names
// are walked below it without following a link); one result per task.
std::vector<ReuseResult> ReuseVerifiedFiles(const std::vector<tagConfigTask>& fresh,
                                            const std::vector<OldFile>& old,
                                            const std::string& folder);

// The names only the old list holds, with their partial files, removed from
// `folder`, and the copies left beside the new list's names by an update that
// was stopped. Returns how many files went.
std::size_t RetireOldFiles(const std::vector<OldFile>& old, const std::vector<tagConfigTask>& fresh,
                           const std::string& folder);

}  // namespace ferrovane
