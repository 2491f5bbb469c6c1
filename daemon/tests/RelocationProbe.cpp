// Stands in for the installed helper in the relocation tests: records the executable it
// runs as and its arguments, one per line, in the file named by QEN_RELOCATION_PROBE_OUTPUT,
// then exits with status 43 so that the test can tell it apart from the helper.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* output = std::getenv("QEN_RELOCATION_PROBE_OUTPUT");
    if (!output) return 2;
    std::error_code error;
    std::string record = std::filesystem::read_symlink("/proc/self/exe", error).string() + "\n";
    for (int i = 0; i < argc; ++i)
        record += std::string(argv[i]) + "\n";
    // Written aside and renamed, so the test never reads half a record.
    const std::string aside = std::string(output) + ".tmp";
    {
        std::ofstream file(aside, std::ios::binary | std::ios::trunc);
        file << record;
        if (!file.flush()) return 3;
    }
    if (std::rename(aside.c_str(), output) != 0) return 4;
    return 43;
}
