// Writes seed volumes for the reader's fuzzer into the folder given as the argument: archives
// made by the writer, and a few hand-made records the writer never produces.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ArchFile.h"
#include "Files.h"
#include "SystemInfo.h"

namespace fs = std::filesystem;

namespace {

void Put(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string U32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = char(v >> (8 * i));
    return s;
}

std::string Rec(uint32_t kind, const std::string& name)
{
    return U32(kind) + U32(uint32_t(name.size())) + name;
}

std::string Rec(uint32_t kind, const std::string& name, const std::string& data)
{
    return Rec(kind, name) + U32(uint32_t(data.size())) + data;
}

bool AppendTail(const char* volume)
{
    FILE* f = plat::OpenFile(volume, "ab");
    if (!f)
        return false;
    const std::string db("SQLite format 3\0 seed", 21); // the header the reader checks
    bool ok = AppendArchRecord(f, DirRecord, "\\data\\arch\\") &&
              AppendArchRecord(f, DbRecord, "\\data\\arch\\quor_arch_20250101_01.qdb", db.data(), uint32_t(db.size()));
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED_DIR\n", argv[0]);
        return 2;
    }
    plat::SetModuleFileNameForTests("/dev/null/dearch_seed_maker");
    const fs::path seeds = argv[1];
    const fs::path work = seeds / "work";
    fs::create_directories(work);

    // A run's archive: an attachment folder, log folders and the database.
    const fs::path src = work / "src";
    Put(src / "att" / "report.txt", "quarterly report");
    Put(src / "att" / "empty.dat", "");
    Put(src / "att" / "sub" / "b.bin", std::string(300, '\x7f'));
    Put(src / "logs" / "20241231" / "Quor 5" / "Quor 5.txt", "log of the day");
    char volume[kArchVolumePathSize];
    std::snprintf(volume, sizeof volume, "%s", (work / "quor_arch_20250101_01_01.dat").c_str());
    if (!ExportToArch((src / "att").string() + "/", "\\data\\files\\Folder\\20241230\\REF-7\\", volume, false, 3, "") ||
        !ExportToArch((src / "logs").string() + "/", "\\data\\logs\\", volume, false, -1, "") || !AppendTail(volume))
        return 1;
    fs::copy_file(volume, seeds / "run.dat", fs::copy_options::overwrite_existing);

    // The first volume of a split archive, which ends with a continuation record.
    SetVolumeLimitForTests(64);
    std::snprintf(volume, sizeof volume, "%s", (work / "quor_arch_20250101_02_01.dat").c_str());
    if (!ExportToArch((src / "att").string() + "/", "\\data\\files\\F\\", volume, false, 0, ""))
        return 1;
    fs::copy_file(work / "quor_arch_20250101_02_01.dat", seeds / "split.dat", fs::copy_options::overwrite_existing);

    // Records the writer never makes.
    Put(seeds / "unknown.dat", U32(7) + U32(9) + Rec(0, "\\data\\logs\\") + Rec(1, "\\data\\logs\\a", "abc"));
    Put(seeds / "hostile.dat", Rec(1, "\\data\\logs\\..\\..\\x", "x") + Rec(3, "C:\\v\\quor_arch_20250101_01_01.dat"));

    fs::remove_all(work);
    return 0;
}
