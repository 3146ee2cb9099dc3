// ferrovane-confpack: the publisher's packaging tool.
//
//   ferrovane-confpack build <manifest.json> <program-folder>
//   ferrovane-confpack dump <program-folder>
//   ferrovane-confpack index <folder>
//
// "build" writes <program-folder>/Database/conf.db, encrypted with the
// program's key, from a JSON manifest; "dump" prints conf.db and reg.db of a
// program folder as JSON without changing them; "index" writes beside every
// regular file F under a folder its chunk index "F.chunks" (docs/UPDATES.md),
// for the publisher to upload beside the files. Exit code 0 on success, 1 when
// the manifest or a file is not usable, 2 for a wrong command line.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "config/ChunkIndex.h"
#include "tools/confpack/DatabaseDumper.h"
#include "tools/confpack/ManifestBuilder.h"

namespace {

using namespace ferrovane::confpack;

constexpr int kUsageError = 2;

int Usage() {
    std::cerr
        << "usage: ferrovane-confpack build [--keep-refused] <manifest.json> <program-folder>\n"
           "       ferrovane-confpack dump <program-folder>\n"
           "       ferrovane-confpack index <folder>\n";
    return kUsageError;
}

int Build(const std::string& manifestPath, const std::string& programFolder, bool keepRefused) {
    std::ifstream in(manifestPath);
    if (!in) {
        std::cerr << "cannot read " << manifestPath << "\n";
        return 1;
    }
    Json::Value manifest;
    Json::CharReaderBuilder reader;
    std::string parseErrors;
    if (!Json::parseFromStream(reader, in, &manifest, &parseErrors)) {
        std::cerr << manifestPath << ": " << parseErrors;
        return 1;
    }
    CManifestBuilder builder;
    builder.SetKeepRefused(keepRefused);
    const bool built = builder.Load(manifest) && builder.Build(programFolder);
    for (const auto& warning : builder.Warnings())
        std::cerr << manifestPath << ": kept although the program refuses it: " << warning << "\n";
    if (!built) {
        for (const auto& error : builder.Errors())
            std::cerr << manifestPath << ": " << error << "\n";
        return 1;
    }
    std::cout << "conf.db written with " << builder.Tasks().size() << " task(s) in "
              << programFolder << "/Database\n";
    return 0;
}

int Dump(const std::string& programFolder) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    writer["emitUTF8"] = true;
    std::cout << Json::writeString(writer, CDatabaseDumper().Dump(programFolder)) << "\n";
    return 0;
}

bool IsIndex(const std::filesystem::path& path) {
    return path.native().ends_with(ferrovane::kChunkIndexSuffix);
}

// The index of one file, written beside it under a temporary name and
// renamed into place, so a stopped run leaves no half index.
bool WriteIndexOf(const std::filesystem::path& file, std::uint64_t& indexBytes) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const auto index = ferrovane::IndexOpenFile(fd);
    ::close(fd);
    if (!index) return false;
    const std::string bytes = ferrovane::EncodeChunkIndex(*index);
    const std::filesystem::path target = file.string() + std::string(ferrovane::kChunkIndexSuffix);
    const std::filesystem::path temporary = target.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    indexBytes = bytes.size();
    return !error;
}

int Index(const std::string& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && !it->is_symlink() && !IsIndex(it->path()))
            files.push_back(it->path());
    }
    if (error) {
        std::cerr << "cannot read " << folder << ": " << error.message() << "\n";
        return 1;
    }
    std::uint64_t fileBytes = 0;
    std::uint64_t indexBytes = 0;
    const auto started = std::chrono::steady_clock::now();
    for (const auto& file : files) {
        std::uint64_t written = 0;
        if (!WriteIndexOf(file, written)) {
            std::cerr << "cannot index " << file.string() << "\n";
            return 1;
        }
        fileBytes += std::filesystem::file_size(file, error);
        indexBytes += written;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "indexed " << files.size() << " file(s), " << fileBytes << " bytes, in " << seconds
              << " s; indexes " << indexBytes << " bytes\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "build" && argc == 4) return Build(argv[2], argv[3], false);
    if (command == "build" && argc == 5 && std::string(argv[2]) == "--keep-refused")
        return Build(argv[3], argv[4], true);
    if (command == "dump" && argc == 3) return Dump(argv[2]);
    if (command == "index" && argc == 3) return Index(argv[2]);
    return Usage();
}
