// Reads conf.db and reg.db of a program folder, read-only, into JSON. Files
// that are plain (not yet encrypted) are read too; a missing or unreadable
// file is reported in its entry instead of failing the whole dump.
#pragma once

#include <json/json.h>

#include <filesystem>

namespace ferrovane::confpack {

class CDatabaseDumper {
public:
    Json::Value Dump(const std::filesystem::path& programFolder) const;

private:
    Json::Value DumpConfig(const std::filesystem::path& file) const;
    Json::Value DumpRegistry(const std::filesystem::path& file) const;
};

}  // namespace ferrovane::confpack
