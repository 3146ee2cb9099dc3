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
#include <string>

#include "ControlRecord.h"

struct evp_md_ctx_st;

namespace nimbradl {

// A running MD5 over the first Hashed() bytes of a file. The disk thread
// advances it while the front of the file completes, so the check at the end
// only reads what is left. Used by one thread at a time.
class DigestCursor {
public:
    DigestCursor();
    ~DigestCursor();
    DigestCursor(const DigestCursor&) = delete;
    DigestCursor& operator=(const DigestCursor&) = delete;

    std::uint64_t Hashed() const { return m_hashed; }
    void Update(const char* data, std::size_t size);
    std::array<std::uint8_t, 16> Final();

private:
    ::evp_md_ctx_st* m_context;
    std::uint64_t m_hashed = 0;
};

class PartialFile {
public:
    // Opens or creates the partial file of `saveName` (a name relative to
    // `folder`, perhaps with sub-folders) and locks it for this task alone;
    // null with `error` set when that fails (kErrorFileLocked when another
    // owner holds the lock: the file is then left as it is). `folder` is the
    // caller's and may be reached through links (it is made when missing);
    // every level below it is walked from its descriptor and made when
    // missing, never followed: a link or another kind of file in place of a
    // sub-folder is kErrorTargetExists. The file's own name is never followed
    // either: a symbolic link, a folder or any other non-regular file (or a
    // file with a second hard link) in its place is kErrorTargetExists, and
    // nothing is written through it.
    static std::shared_ptr<PartialFile> Open(const std::filesystem::path& folder,
                                             const std::string& saveName, std::uint32_t& error);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // The newest intact record, when the file ends in a control area.
    std::optional<ControlRecord> LoadControl() const;
    // Empties the file: the server's file changed or cannot be resumed.
    std::uint32_t Reset();
    // Keeps the data region [0, length) as it is (what the caller put there),
    // drops anything past it and reserves the control area.
    std::uint32_t KeepData(std::uint64_t length);
    // Reserves the data region and, unless `withControlArea` is false (a
    // file fetched in one answer needs no resume record), the control area.
    std::uint32_t Allocate(std::uint64_t length, bool withControlArea = true);
    std::uint32_t Write(std::uint64_t offset, const char* data, std::size_t size);
    std::uint32_t SyncData();
    // Starts writing what is dirty, without waiting for it (a later flush
    // then waits for less).
    void StartWriteBack() const;
    std::uint32_t SaveControl(const ControlRecord& record);
    // Extends `cursor` over [cursor.Hashed(), upTo); `progress` gets the bytes
    // hashed so far. Stops early, returning 0, when `cancelled` turns true.
    std::uint32_t HashForward(DigestCursor& cursor, std::uint64_t upTo,
                              const std::function<void(std::uint64_t)>& progress,
                              const std::atomic<bool>& cancelled) const;
    // Reads [offset, offset + size) back; kErrorFileIo when it cannot.
    std::uint32_t ReadAt(std::uint64_t offset, char* data, std::size_t size) const;
    // Cuts the control area (if the file has one), flushes and renames to
    // `finalName` in the same folder (the caller has the folder flushed). A
    // symbolic link at `finalName` is replaced, never followed. When the
    // rename fails, `restore` (if any) is written back so the bytes stay
    // resumable. After success, every later write is ignored: the file
    // belongs to the user now.
    std::uint32_t Finalize(std::uint64_t length, const std::string& finalName,
                           const ControlRecord* restore);
    // Bytes the file system holding the file still offers an unprivileged
    // writer, and its whole size; false when it does not tell.
    bool SpaceLeft(std::uint64_t& available, std::uint64_t& total) const;
    // The folder that holds the file, as opened at Open (owned by the file).
    int Folder() const { return m_folderFd; }
    // Deletes the partial file (its data is known to be bad), unless its name
    // has come to mean another file meanwhile.
    void Discard();

private:
    PartialFile(int folderFd, int fd, std::string name)
        : m_folderFd(folderFd), m_fd(fd), m_name(std::move(name)) {}
    // Every name is resolved in the folder opened once at Open, so a folder
    // swapped for a link later cannot redirect the rename or the delete.
    int m_folderFd;
    int m_fd;
    std::string m_name;
    bool m_finalized = false;
};

// Maps a failed write's errno to an engine error code.
std::uint32_t WriteErrorCode(int error);

}  // namespace nimbradl
