/*
 * Copies argv unchanged; the console needs no preparation here.
 */
#include "platform/program_start.h"

namespace tarvo {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsoleOutput() {}

}  // namespace tarvo
