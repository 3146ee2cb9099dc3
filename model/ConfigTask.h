// One file to download, as conf.db's task table holds it.
#pragma once

#include <cstdint>
#include <string>

namespace ferrovane {

struct tagConfigTask {
    std::string url;
    std::string save_name;  // file name under the download folder
    std::uint64_t file_size = 0;
    std::string md5;
    std::string version_id;  // game version this file belongs to
    int file_type = 0;       // 1: the installer started when all is done

    bool operator==(const tagConfigTask&) const = default;
};

inline constexpr int kInstallerFileType = 1;

}  // namespace ferrovane
