// The ".ttd" partial file of one task: data region, resume control area, and
// the final flush-and-rename. Every operation returns 0 or an engine error code.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "ControlRecord.h"

namespace nimbradl {

class PartialFile {
public:
    // Opens or creates `path`; null with `error` set when that fails.
    static std::shared_ptr<PartialFile> Open(const std::filesystem::path& path,
                                             std::uint32_t& error);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // The newest intact record, when the file ends in a control area.
    std::optional<ControlRecord> LoadControl() const;
    // Empties the file: the server's file changed or cannot be resumed.
    std::uint32_t Reset();
    // Reserves the data region and the control area.
    std::uint32_t Allocate(std::uint64_t length);
    std::uint32_t Write(std::uint64_t offset, const char* data, std::size_t size);
    std::uint32_t SyncData();
    std::uint32_t SaveControl(const ControlRecord& record);
    // MD5 of [0, length); `progress` gets the bytes read so far. Nothing when
    // `cancelled` turns true or reading fails (`error` then set).
    std::optional<std::array<std::uint8_t, 16>> Md5(
        std::uint64_t length, const std::function<void(std::uint64_t)>& progress,
        const std::atomic<bool>& cancelled, std::uint32_t& error) const;
    // Cuts the control area, flushes, renames to `finalPath` and flushes the
    // folder. When the rename fails, `restore` (if any) is written back so the
    // bytes stay resumable. After success, every later write is ignored: the
    // file belongs to the user now.
    std::uint32_t Finalize(std::uint64_t length, const std::filesystem::path& finalPath,
                           const ControlRecord* restore);
    // Deletes the partial file (its data is known to be bad).
    void Discard();

private:
    PartialFile(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd;
    std::filesystem::path m_path;
    bool m_finalized = false;
};

// Maps a failed write's errno to an engine error code.
std::uint32_t WriteErrorCode(int error);

}  // namespace nimbradl
