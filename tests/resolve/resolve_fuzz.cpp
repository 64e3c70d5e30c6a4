// libFuzzer entry: every reader of site answers and pages on arbitrary bytes.
#include "parser_exercise.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace resolve;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string violation =
        ExerciseParsers(std::string(reinterpret_cast<const char*>(data), size));
    if (!violation.empty()) {
        std::fprintf(stderr, "%s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
