// An update side by side: the bytes fetched by the chunk patch, a whole-file
// update and a fixed 1 MiB block scheme on the same v1 -> v2; the time to
// apply the patch once its changed bytes are fetched against `cp` + `md5sum`;
// the index's speed against `md5sum` on the same files.
//
//   bench_update [MiB=256] [index-files=4]
//
// v2 is v1 with eight 80 KiB regions overwritten and 1000 bytes inserted in
// the middle. Files are made in $TMPDIR (page cache warm: the figures are
// the CPU's and the copy's, not the disk's).
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/ChunkIndex.h"
#include "config/FilePatch.h"

namespace {

namespace fs = std::filesystem;
using namespace ferrovane;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1 << 20;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(&bytes[i], &word, 8);
    }
    return bytes;
}

void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uint64_t ChangedRegions(std::string& data) {
    const std::size_t region = 80 * 1024;
    for (int index = 0; index < 8; ++index) {
        const std::size_t start = (index * 2 + 1) * data.size() / 17;
        const std::string fresh = RandomBytes(region, 100 + index);
        data.replace(start, region, fresh);
    }
    data.insert(data.size() / 2 + 12345, RandomBytes(1000, 99));
    return 8 * region + 1000;
}

// Seconds `command` takes, run by the shell.
double TimeCommand(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return Since(start);
}

std::optional<ChunkIndex> IndexOf(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto index = IndexOpenFile(fd);
    ::close(fd);
    return index;
}

// The launchers' way: v2 in 1 MiB blocks, each fetched unless v1 has a block
// with its bytes.
std::uint64_t FixedBlockFetch(const std::string& v1, const std::string& v2) {
    std::set<std::string> held;
    for (std::size_t at = 0; at < v1.size(); at += kMiB) held.insert(v1.substr(at, kMiB));
    std::uint64_t fetched = 0;
    for (std::size_t at = 0; at < v2.size(); at += kMiB) {
        const std::string block = v2.substr(at, kMiB);
        if (!held.count(block)) fetched += block.size();
    }
    return fetched;
}

struct ApplyTimes {
    double seed = 0;  // chunking v1, copying its chunks, the flush
    double fill = 0;  // the missing ranges written and flushed
    double md5 = 0;   // the result read back
    double Total() const { return seed + fill + md5; }
};

// Applying the patch with its changed bytes at hand: the seed from v1, the
// missing ranges written, the MD5 of the result checked.
ApplyTimes ApplyPatch(const fs::path& folder, const ChunkIndex& index, const std::string& v2) {
    fs::remove(folder / "apply.bin.ttd");
    ApplyTimes times;
    auto start = Clock::now();
    const auto seed = SeedPartialFile(index, folder.string() + "/", "apply.bin", {"v1.bin"});
    if (!seed) return {1e9, 0, 0};
    times.seed = Since(start);
    start = Clock::now();
    const int fd = ::open((folder / "apply.bin.ttd").c_str(), O_RDWR | O_CLOEXEC);
    std::uint64_t at = 0;
    auto fill = [&](std::uint64_t begin, std::uint64_t end) {
        if (end > begin) ::pwrite(fd, v2.data() + begin, end - begin, static_cast<off_t>(begin));
    };
    for (std::size_t i = 0; i + 1 < seed->present.size(); i += 2) {
        fill(at, seed->present[i]);
        at = seed->present[i + 1];
    }
    fill(at, v2.size());
    ::fdatasync(fd);
    times.fill = Since(start);
    start = Clock::now();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    std::vector<char> buffer(kMiB);
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got <= 0) break;
        EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got));
        offset += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    ::close(fd);
    times.md5 = Since(start);
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int indexFiles = argc > 2 ? std::atoi(argv[2]) : 4;
    const fs::path folder =
        fs::temp_directory_path() / ("bench-update-" + std::to_string(getpid()));
    fs::create_directories(folder);

    const std::string v1 = RandomBytes(mib * kMiB, 1);
    std::string v2 = v1;
    const std::uint64_t changed = ChangedRegions(v2);
    Write(folder / "v1.bin", v1);
    Write(folder / "v2.bin", v2);

    auto start = Clock::now();
    const auto index = IndexOf(folder / "v2.bin");
    const double indexOne = Since(start);
    const std::uint64_t indexBytes = EncodeChunkIndex(*index).size();
    fs::remove(folder / "patched.bin.ttd");
    const auto seed = SeedPartialFile(*index, folder.string() + "/", "patched.bin", {"v1.bin"});
    const std::uint64_t patchFetch = v2.size() - seed->presentBytes;

    std::printf("update of one %zu MiB file: %llu bytes changed\n", mib,
                static_cast<unsigned long long>(changed));
    std::printf("  %-34s %12s %10s %8s\n", "scheme", "bytes", "x changed", "requests");
    std::printf("  %-34s %12llu %10.2f %8zu\n", "chunk patch (16 KiB CDC)",
                static_cast<unsigned long long>(patchFetch),
                static_cast<double>(patchFetch) / changed, seed->requests);
    std::printf("  %-34s %12llu %10.2f\n", "  + its index",
                static_cast<unsigned long long>(patchFetch + indexBytes),
                static_cast<double>(patchFetch + indexBytes) / changed);
    const std::uint64_t fixed = FixedBlockFetch(v1, v2);
    std::printf("  %-34s %12llu %10.2f\n", "fixed 1 MiB blocks",
                static_cast<unsigned long long>(fixed), static_cast<double>(fixed) / changed);
    std::printf("  %-34s %12zu %10.2f\n", "whole file", v2.size(),
                static_cast<double>(v2.size()) / changed);
    std::printf("index: %llu bytes, %.3f %% of the file, %zu chunks\n",
                static_cast<unsigned long long>(indexBytes), 100.0 * indexBytes / v2.size(),
                index->chunks.size());

    // Apply, best of three, against cp + md5sum of the result.
    ApplyTimes best{1e9, 0, 0};
    double copy = 1e9;
    for (int round = 0; round < 3; ++round) {
        const ApplyTimes times = ApplyPatch(folder, *index, v2);
        if (times.Total() < best.Total()) best = times;
        const std::string v2Path = (folder / "v2.bin").string();
        const std::string cpPath = (folder / "cp.bin").string();
        copy = std::min(copy, TimeCommand("cp " + v2Path + " " + cpPath + " && sync -d " + cpPath +
                                          " && md5sum " + cpPath + " > /dev/null"));
    }
    const double apply = best.Total();
    std::printf(
        "apply (changed bytes at hand): %.3f s (seed %.3f, fill %.3f, md5 %.3f); "
        "cp + sync + md5sum: %.3f s; ratio %.2f\n",
        apply, best.seed, best.fill, best.md5, copy, apply / copy);

    // Index speed against md5sum on `indexFiles` files of the size, best of two.
    // The packaging tool itself when it was built beside the bench, else
    // its index one file after another in this process.
    const fs::path indexFolder = folder / "index";
    fs::create_directories(indexFolder);
    std::vector<fs::path> files;
    for (int i = 0; i < indexFiles; ++i) {
        files.push_back(indexFolder / ("index" + std::to_string(i) + ".bin"));
        Write(files.back(), RandomBytes(mib * kMiB, 10 + i));
    }
    std::error_code error;
    const fs::path confpack =
        fs::read_symlink("/proc/self/exe", error).parent_path() / "ferrovane-confpack";
    const bool tool = !error && fs::exists(confpack);
    double ours = 1e9;
    double md5sum = 1e9;
    std::string list;
    for (const auto& file : files) list += " " + file.string();
    for (int round = 0; round < 2; ++round) {
        start = Clock::now();
        if (tool)
            TimeCommand(confpack.string() + " index " + indexFolder.string() + " > /dev/null");
        else
            for (const auto& file : files) IndexOf(file);
        ours = std::min(ours, Since(start));
        md5sum = std::min(md5sum, TimeCommand("md5sum" + list + " > /dev/null"));
    }
    const double total = static_cast<double>(files.size() * mib);
    std::printf(
        "index of %d x %zu MiB (%s): %.2f s (%.0f MiB/s); md5sum: %.2f s (%.0f MiB/s); "
        "one file indexed in %.2f s\n",
        indexFiles, mib, tool ? "ferrovane-confpack index" : "one file after another", ours,
        total / ours, md5sum, total / md5sum, indexOne);
    // Where the index's time goes, on bytes in memory, one thread each.
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(v1.data());
        start = Clock::now();
        std::size_t chunks = 0;
        CChunker chunker(ChunkParams{}, [&chunks](const Chunk&) { ++chunks; });
        chunker.Feed(bytes, v1.size());
        chunker.Finish();
        const double chunking = Since(start);
        start = Clock::now();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(v1.data(), v1.size(), digest, &length, EVP_md5(), nullptr);
        const double md5 = Since(start);
        start = Clock::now();
        EVP_Digest(v1.data(), v1.size(), digest, &length, EVP_sha256(), nullptr);
        const double sha = Since(start);
        std::printf(
            "one thread, in memory: chunking with SHA-256 %.0f MiB/s (SHA-256 alone %.0f "
            "MiB/s), MD5 %.0f MiB/s\n",
            mib / chunking, mib / sha, mib / md5);
    }
    fs::remove_all(folder);
    return 0;
}
