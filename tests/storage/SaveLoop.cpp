// A program for the crash test: saves the task list of reg.db in the program
// folder given as the first argument over and over, each round with every
// row carrying the round number (going on from the stored one), until it is
// killed. The file named by the
// second argument appears once the database is open.
#include <fstream>

#include "platform/ProgramDirectory.h"
#include "storage/ZELDBModule.h"
#include "tests/storage/SaveLoopRows.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    platform::SetProgramDirectory(argv[1]);
    ferrovane::CZELDBModule database;
    database.OpenDatabases();
    std::ofstream(argv[2]) << "open\n";
    std::vector<ferrovane::tagRegTask> stored;
    database.LoadRegTasks(stored);
    const std::uint64_t last = stored.empty() ? 0 : stored.front().download_size;
    for (std::uint32_t round = last + 1;; ++round)
        database.SaveRegTasks(ferrovane::testing::SaveLoopRows(round));
}
