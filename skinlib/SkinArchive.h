// The skin archive: XML files, style sheets and images in one zip file, read
// with libzip. A missing, truncated or damaged archive is refused at open
// with a sentence that says which and where; nothing is read from it then.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace skinlib {

class CSkinArchive {
public:
    // Opens and checks the archive (its central directory must be whole).
    static std::unique_ptr<CSkinArchive> Open(const std::filesystem::path& path,
                                              std::string& error);
    ~CSkinArchive();
    CSkinArchive(const CSkinArchive&) = delete;
    CSkinArchive& operator=(const CSkinArchive&) = delete;

    // The whole entry, or nothing when it is absent, larger than the limit
    // or cannot be read (the error says which).
    std::optional<std::string> Read(const std::string& name, std::string& error) const;
    bool Contains(const std::string& name) const;
    const std::filesystem::path& Path() const { return m_path; }

    // No skin file or image is anywhere near this; a bigger entry is damage.
    static constexpr std::size_t kMaxEntrySize = 32u << 20;

private:
    CSkinArchive(void* archive, std::filesystem::path path);
    void* m_archive;  // zip_t*
    std::filesystem::path m_path;
};

}  // namespace skinlib
