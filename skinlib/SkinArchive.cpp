#include "skinlib/SkinArchive.h"

#include <zip.h>

namespace skinlib {

CSkinArchive::CSkinArchive(void* archive, std::filesystem::path path)
    : m_archive(archive), m_path(std::move(path)) {}

CSkinArchive::~CSkinArchive() {
    if (m_archive) zip_discard(static_cast<zip_t*>(m_archive));
}

std::unique_ptr<CSkinArchive> CSkinArchive::Open(const std::filesystem::path& path,
                                                 std::string& error) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, code);
        error = "the skin archive " + path.string() + " cannot be used: " +
                (code == ZIP_ER_NOENT ? std::string("it is missing")
                                      : std::string(zip_error_strerror(&zipError)));
        zip_error_fini(&zipError);
        return nullptr;
    }
    return std::unique_ptr<CSkinArchive>(new CSkinArchive(archive, path));
}

bool CSkinArchive::Contains(const std::string& name) const {
    return zip_name_locate(static_cast<zip_t*>(m_archive), name.c_str(), 0) >= 0;
}

std::optional<std::string> CSkinArchive::Read(const std::string& name, std::string& error) const {
    auto* archive = static_cast<zip_t*>(m_archive);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive, name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        error = "'" + name + "' is not in the skin archive";
        return std::nullopt;
    }
    if (stat.size > kMaxEntrySize) {
        error = "'" + name + "' in the skin archive is too large";
        return std::nullopt;
    }
    zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
    if (!file) {
        error = "'" + name + "' in the skin archive cannot be opened: " + zip_strerror(archive);
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t read = zip_fread(file, bytes.data(), bytes.size());
    // The CRC is checked at the end of the read: a damaged entry fails here.
    const bool closed = zip_fclose(file) == 0;
    const bool whole = read == static_cast<zip_int64_t>(bytes.size()) && closed;
    if (!whole) {
        error = "'" + name + "' in the skin archive is damaged";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace skinlib
