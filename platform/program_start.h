// What a program does first: its arguments as UTF-8 text, and a console that
// shows the UTF-8 texts the program prints.
#pragma once

#include <string>
#include <vector>

namespace tarvo {

// The program's arguments, argv[0] first, as UTF-8. On Linux they are argv as
// given; on Windows the command line the system keeps in UTF-16, since argv
// there is in the ANSI code page, which cannot hold every file name.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes stdout and stderr write the program's UTF-8 bytes as they are: on
// Windows the console shows UTF-8 (output code page 65001) and neither
// stream turns "\n" into "\r\n", so a pipe gets the bytes the Linux program
// writes. Nothing to do on Linux.
void PrepareConsoleOutput();

}  // namespace tarvo
