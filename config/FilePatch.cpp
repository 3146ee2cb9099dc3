#include "config/FilePatch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "config/FileNames.h"
#include "nimbradl/CurlCaBundle.h"
#include "nimbradl/FolderWalk.h"
#include "system/SafePath.h"

namespace ferrovane {
namespace {

constexpr std::size_t kReadBlock = 1 << 20;

struct CurlFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

struct BoundedBody {
    std::string bytes;
    std::uint64_t limit = 0;
    bool tooLong = false;
};

std::size_t KeepBounded(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<BoundedBody*>(user);
    const std::size_t length = size * count;
    if (body->bytes.size() + length > body->limit) {
        body->tooLong = true;
        return 0;  // ends the transfer
    }
    body->bytes.append(data, length);
    return length;
}

int StopWhenAsked(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

struct ChunkHashOf {
    std::size_t operator()(const ChunkHash& hash) const {
        std::size_t value = 0;
        for (std::size_t i = 0; i < sizeof(value); ++i) value = (value << 8) | hash[i];
        return value;
    }
};

bool WriteAllAt(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return true;
}

bool ReadAllAt(int fd, char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Errors of copy_file_range that say "not here" rather than "failed": the
// bytes are copied through a buffer instead.
bool KernelCopyUnavailable(int error) {
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP ||
           error == ENOTSUP;
}

// Copied bytes between two starts of the disk's writing.
constexpr std::uint64_t kWriteBackEvery = 16 << 20;

// The chunks of the index still without bytes, by hash. Sources are
// chunked on two threads at once: a chunk is claimed under the lock, copied
// outside it, and given back when its copy fails.
class WantedChunks {
public:
    explicit WantedChunks(const ChunkIndex& index) : m_index(index), m_have(index.chunks.size()) {
        for (std::size_t i = 0; i < index.chunks.size(); ++i)
            m_byHash[index.chunks[i].hash].push_back(i);
        m_missing = index.chunks.size();
        m_allThere = m_missing == 0;
    }

    // Turns true once every chunk has its bytes: the scans end then.
    const std::atomic<bool>& AllThere() const { return m_allThere; }
    const std::vector<bool>& Have() const { return m_have; }

    // `chunk` of the open source `fd`: copied to every place of the index
    // that wants its bytes.
    void Offer(int fd, const Chunk& chunk, int target, std::atomic<bool>& inKernel) {
        const auto found = m_byHash.find(chunk.hash);
        if (found == m_byHash.end()) return;
        for (std::size_t i : found->second) {
            const Chunk& wanted = m_index.chunks[i];
            if (wanted.length != chunk.length || !Claim(i)) continue;
            if (!CopyFileRange(fd, chunk.offset, target, wanted.offset, chunk.length, inKernel)) {
                GiveBack(i);
                continue;
            }
            StartWriteBack(target, chunk.length);
        }
    }

private:
    bool Claim(std::size_t i) {
        const std::lock_guard lock(m_mutex);
        if (m_have[i]) return false;
        m_have[i] = true;
        if (--m_missing == 0) m_allThere = true;
        return true;
    }
    // The disk writes what is copied while the scan goes on, instead of
    // all of it in the flush at the end.
    void StartWriteBack(int target, std::uint32_t copied) {
        const std::uint64_t before = m_copied.fetch_add(copied);
        if ((before + copied) / kWriteBackEvery != before / kWriteBackEvery)
            ::sync_file_range(target, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    void GiveBack(std::size_t i) {
        const std::lock_guard lock(m_mutex);
        m_have[i] = false;
        ++m_missing;
        m_allThere = false;
    }

    const ChunkIndex& m_index;
    std::mutex m_mutex;
    std::vector<bool> m_have;  // under m_mutex while the scans run
    std::size_t m_missing = 0;
    std::atomic<bool> m_allThere{false};
    std::atomic<std::uint64_t> m_copied{0};
    std::unordered_map<ChunkHash, std::vector<std::size_t>, ChunkHashOf> m_byHash;
};

// One source, chunked as the index was (on two threads when it is large):
// every chunk the index wants is copied into the partial file. Returns the
// bytes read.
std::uint64_t OfferSource(int top, const std::string& name, const ChunkParams& params,
                          WantedChunks& wanted, int target, std::atomic<bool>& inKernel) {
    const nimbradl::FolderEntry entry =
        nimbradl::OpenParentBeneath(top, name, nimbradl::MissingLevels::Fail);
    if (!entry.Ok()) return 0;
    const nimbradl::UniqueFd fd(::openat(entry.folder.Get(), entry.name.c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    const std::uint64_t split = DefaultChunkSplit(static_cast<std::uint64_t>(info.st_size), params);
    const FileChunkScan scan = ScanFileChunks(
        fd.Get(), split, params,
        [&](const Chunk& chunk, ChunkScanPart) { wanted.Offer(fd.Get(), chunk, target, inKernel); },
        &wanted.AllThere());
    return scan.bytesRead;
}

// The index's chunks that are there, as ranges; short runs between two
// missing ranges are left to fetch with them.
std::vector<std::pair<std::uint64_t, std::uint64_t>> PresentRuns(const ChunkIndex& index,
                                                                 const std::vector<bool>& have) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        if (!have[i]) continue;
        const Chunk& chunk = index.chunks[i];
        if (!runs.empty() && runs.back().second == chunk.offset)
            runs.back().second += chunk.length;
        else
            runs.push_back({chunk.offset, chunk.offset + chunk.length});
    }
    std::erase_if(runs, [&index](const auto& run) {
        const bool inner = run.first > 0 && run.second < index.fileSize;
        return inner && run.second - run.first < kJoinGapsUnder;
    });
    return runs;
}

}  // namespace

bool CopyFileRange(int source, std::uint64_t from, int target, std::uint64_t to,
                   std::uint64_t length, std::atomic<bool>& inKernel) {
    while (length > 0 && inKernel.load(std::memory_order_relaxed)) {
        auto in = static_cast<loff_t>(from);
        auto out = static_cast<loff_t>(to);
        const ssize_t copied = ::copy_file_range(source, &in, target, &out, length, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0 && KernelCopyUnavailable(errno)) {
            inKernel = false;
            break;
        }
        if (copied <= 0) return false;  // a read or write failed, or the source ended
        from += static_cast<std::uint64_t>(copied);
        to += static_cast<std::uint64_t>(copied);
        length -= static_cast<std::uint64_t>(copied);
    }
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kReadBlock)));
    while (length > 0) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, kReadBlock));
        if (!ReadAllAt(source, buffer.data(), piece, from) ||
            !WriteAllAt(target, buffer.data(), piece, to))
            return false;
        from += piece;
        to += piece;
        length -= piece;
    }
    return true;
}

std::optional<ChunkIndex> FetchChunkIndex(const std::string& url, std::uint64_t size,
                                          const std::string& md5Hex,
                                          const nimbradl::ProxyRoute& proxy, std::string& why,
                                          long seconds, const std::atomic<bool>* stop) {
    const auto listedMd5 = Md5FromHex(md5Hex);
    if (!listedMd5) {
        why = "the list has no MD5 for the file";
        return std::nullopt;
    }
    const std::unique_ptr<CURL, CurlFree> easy(curl_easy_init());
    if (!easy) {
        why = "no transfer";
        return std::nullopt;
    }
    const std::string indexUrl = url + std::string(kChunkIndexSuffix);
    BoundedBody body;
    body.limit = MaxChunkIndexBytes(size);
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, indexUrl.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, seconds);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, std::min(seconds, kIndexConnectSeconds));
    if (stop != nullptr) {
        // curl asks at least once a second, also while it connects.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, StopWhenAsked);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, stop);
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, KeepBounded);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body.limit));
    nimbradl::ApplyPeerVerification(handle, nimbradl::CaBundleFromEnvironment());
    nimbradl::ApplyProxyRoute(handle, proxy);
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (body.tooLong) {
        why = "longer than an index of the file can be";
        return std::nullopt;
    }
    if (result != CURLE_OK || status != 200) {
        why = result != CURLE_OK ? curl_easy_strerror(result) : "status " + std::to_string(status);
        return std::nullopt;
    }
    auto index = DecodeChunkIndex(body.bytes, why);
    if (!index) return std::nullopt;
    if (index->fileSize != size || index->md5 != *listedMd5) {
        why = "the index is another file's";
        return std::nullopt;
    }
    return index;
}

std::optional<PatchSeed> SeedPartialFile(const ChunkIndex& index, const std::string& folder,
                                         const std::string& saveName,
                                         const std::vector<std::string>& sources) {
    if (!IsSafeRelativeName(saveName) || index.fileSize == 0) return std::nullopt;
    const nimbradl::UniqueFd top = nimbradl::OpenFolder(folder);
    if (!top.Valid()) return std::nullopt;
    const nimbradl::FolderEntry target =
        nimbradl::OpenParentBeneath(top.Get(), saveName, nimbradl::MissingLevels::Create);
    if (!target.Ok()) return std::nullopt;
    const std::string partial = target.name + kPartialSuffix;
    const std::string seed = target.name + std::string(kSeedSuffix);
    struct stat info {};
    if (::fstatat(target.folder.Get(), partial.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return std::nullopt;
    // A seed a stopped run left is made again; never one that is a link.
    if (::fstatat(target.folder.Get(), seed.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) return std::nullopt;
        ::unlinkat(target.folder.Get(), seed.c_str(), 0);
    }
    nimbradl::UniqueFd file(::openat(target.folder.Get(), seed.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.Valid() || ::ftruncate(file.Get(), static_cast<off_t>(index.fileSize)) != 0)
        return std::nullopt;
    WantedChunks wanted(index);
    PatchSeed result;
    std::set<std::string> seen;
    std::atomic<bool> inKernel{true};
    for (const std::string& source : sources) {
        if (wanted.AllThere()) break;
        if (!IsSafeRelativeName(source) || !seen.insert(FileSystemKey(source)).second) continue;
        result.sourceBytesRead +=
            OfferSource(top.Get(), source, index.params, wanted, file.Get(), inKernel);
    }
    const auto runs = PresentRuns(index, wanted.Have());
    if (runs.empty() || ::fsync(file.Get()) != 0 ||
        ::renameat(target.folder.Get(), seed.c_str(), target.folder.Get(), partial.c_str()) != 0) {
        ::unlinkat(target.folder.Get(), seed.c_str(), 0);
        return std::nullopt;
    }
    ::fsync(target.folder.Get());
    std::uint64_t at = 0;
    for (const auto& [begin, end] : runs) {
        result.present.insert(result.present.end(), {begin, end});
        result.presentBytes += end - begin;
        if (begin > at) ++result.requests;
        at = end;
    }
    if (at < index.fileSize) ++result.requests;
    return result;
}

}  // namespace ferrovane
