// ferrovane-confpack: the publisher's packaging tool.
//
//   ferrovane-confpack build <manifest.json> <program-folder>
//   ferrovane-confpack dump <program-folder>
//
// "build" writes <program-folder>/Database/conf.db, encrypted with the
// program's key, from a JSON manifest; "dump" prints conf.db and reg.db of a
// program folder as JSON without changing them. Exit code 0 on success, 1 when
// the manifest or a file is not usable, 2 for a wrong command line.
#include <fstream>
#include <iostream>

#include "tools/confpack/DatabaseDumper.h"
#include "tools/confpack/ManifestBuilder.h"

namespace {

using namespace ferrovane::confpack;

constexpr int kUsageError = 2;

int Usage() {
    std::cerr
        << "usage: ferrovane-confpack build [--keep-refused] <manifest.json> <program-folder>\n"
           "       ferrovane-confpack dump <program-folder>\n";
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

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "build" && argc == 4) return Build(argv[2], argv[3], false);
    if (command == "build" && argc == 5 && std::string(argv[2]) == "--keep-refused")
        return Build(argv[3], argv[4], true);
    if (command == "dump" && argc == 3) return Dump(argv[2]);
    return Usage();
}
