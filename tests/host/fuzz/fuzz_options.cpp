// libFuzzer entry: each input is a klhost command line, its arguments
// separated by NUL bytes, parsed as klhost parses its own. What the parser
// prints (help, usage errors) goes nowhere.
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "klhostoptions.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libFuzzer keeps its own handle on the error stream.
    FILE* nowhere = std::fopen("/dev/null", "w");
    if (!nowhere) std::abort();
    stdout = nowhere;
    stderr = nowhere;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"klhost"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += char(data[i]);
        }
    }
    if (words.size() < 64) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    optind = 0;  // getopt starts afresh
    klhost::Options options;
    const int rc = klhost::parseArgs(int(words.size()), argv.data(), &options);
    if (rc < -1 || rc > 2) std::abort();
    return 0;
}
