// Feeds arbitrary bytes to the archive reader as the first volume of an archive and unpacks it
// into a fresh folder, which is removed afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Dearch.h"
#include "SystemInfo.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Log lines go nowhere: the log folder of this program path cannot be created.
    static const bool quiet = [] {
        plat::SetModuleFileNameForTests("/dev/null/dearch_fuzz");
        return true;
    }();
    (void)quiet;

    std::string root = (fs::temp_directory_path() / "dearch-fuzz-XXXXXX").string();
    if (!mkdtemp(root.data()))
        std::abort();
    root += "/";
    fs::create_directory(root + "vols");
    fs::create_directory(root + "dest");
    const std::string first = root + "vols/quor_arch_20250101_01_01.dat";
    {
        std::ofstream out(first, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }

    char volumePath[256];
    std::snprintf(volumePath, sizeof volumePath, "%s", first.c_str());
    const std::string result = DEARCH(nullptr, root + "dest/", volumePath);
    if (!result.empty() && result.rfind("/data/arch/", 0) != 0)
        std::abort(); // the database may land nowhere else

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
