// Replays inputs through the entry point of the fuzz target it is linked
// with, as the fuzzer would hand them over, so that the seeds of a target
// (among them the inputs that once found a fault) are tested in every build:
// each argument is an input file or a directory whose files are taken in
// name order. A fault stops the process as it stops the fuzzer; a run that
// found no input fails, so that a seed directory gone astray is noticed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The input files an argument names, in name order.
std::vector<std::filesystem::path> InputsOf(const char* argument) {
    std::vector<std::filesystem::path> inputs;
    std::error_code error;
    if (!std::filesystem::is_directory(argument, error)) {
        inputs.emplace_back(argument);
        return inputs;
    }
    for (const auto& entry : std::filesystem::directory_iterator(argument, error)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    int replayed = 0;
    for (int i = 1; i < argc; i++) {
        for (const auto& path : InputsOf(argv[i])) {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", path.c_str());
                return 1;
            }
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), data.size());
            LLVMFuzzerTestOneInput(data.data(), data.size());
            replayed++;
        }
    }
    std::fprintf(stderr, "%d inputs replayed\n", replayed);
    return replayed > 0 ? 0 : 1;
}
