// A name by which code that opens files only by name (the codec library, which
// takes its output as a path) can write a file this program holds open.
#pragma once

#include <string>

namespace tarvo {

// A path that opens the file behind descriptor fd for as long as fd stays
// open: on Linux its /proc/self/fd entry. Opening it reaches that file even
// after the file's own name was removed (by an interrupt's clean-up, say), so
// writing through it can never make a new file under the old name. Where the
// system offers no such path, fallbackPath (the file's own name) is returned.
std::string PathOfOpenFile(int fd, const std::string& fallbackPath);

}  // namespace tarvo
