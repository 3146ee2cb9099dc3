#include "download/HelperChunks.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "config/FilePatch.h"

namespace COMMON {
namespace {

bool SameFile(const ferrovane::tagRegTask& a, const ferrovane::tagRegTask& b) {
    return a.url == b.url && a.file_size == b.file_size && a.md5 == b.md5;
}

CHelperChunks::Chunks ChunksOf(const ferrovane::ChunkIndex& index) {
    CHelperChunks::Chunks chunks;
    if (index.chunks.size() > nimbradl::kMaxTaskChunks) return chunks;
    chunks.reserve(index.chunks.size());
    for (const ferrovane::Chunk& chunk : index.chunks) {
        nimbradl::TaskChunk entry{chunk.offset, chunk.length, {}};
        std::copy(chunk.hash.begin(), chunk.hash.end(), entry.hash);
        chunks.push_back(entry);
    }
    return chunks;
}

}  // namespace

CHelperChunks::~CHelperChunks() { StopFetch(); }

bool CHelperChunks::Wanted(const ferrovane::tagRegTask& task) {
    return task.file_size >= kMinFileSize && !task.md5.empty();
}

bool CHelperChunks::Known(const ferrovane::tagRegTask& task) const {
    return m_known && SameFile(task, m_task);
}

bool CHelperChunks::Asked(const ferrovane::tagRegTask& task) const {
    return SameFile(task, m_task) && (m_known || m_thread.joinable());
}

const CHelperChunks::Chunks& CHelperChunks::Of(const ferrovane::tagRegTask& task) const {
    static const Chunks kNone;
    return Known(task) ? m_chunks : kNone;
}

void CHelperChunks::Fetch(const ferrovane::tagRegTask& task, const nimbradl::ProxyRoute& proxy,
                          std::function<void(const std::string& why)> done) {
    StopFetch();
    m_task = task;
    m_chunks.clear();
    m_known = false;
    m_stop.store(false);
    m_thread = std::thread([this, task, proxy, done = std::move(done)] {
        std::string why;
        const std::optional<ferrovane::ChunkIndex> index = ferrovane::FetchChunkIndex(
            task.url, task.file_size, task.md5, proxy, why, kFetchSeconds, &m_stop);
        Chunks chunks = index ? ChunksOf(*index) : Chunks();
        if (index && chunks.empty()) why = "more chunks than the engine takes";
        m_calls.Post([this, task, chunks = std::move(chunks), why, done]() mutable {
            if (!SameFile(task, m_task)) return;
            m_chunks = std::move(chunks);
            m_known = true;
            done(why);
        });
    });
}

void CHelperChunks::StopFetch() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace COMMON
