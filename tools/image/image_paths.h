// The names the image tool derives from paths. A path splits into its folder,
// its base name and its extension (from the last "." of the last component,
// dot included).
#pragma once

#include <string>

namespace tarvo {

// The list's "Name" column: base name and extension, the extension in upper
// case: /img/logo.bmp gives logo.BMP.
std::string ImageListNameOf(const std::string& path);

// The enumeration name of a converted file: its base name in upper case:
// /img/photo.bin gives PHOTO, /img/x.BMPbin gives X.
std::string ImageEnumNameOf(const std::string& convertedPath);

}  // namespace tarvo
