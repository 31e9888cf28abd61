// Path texts as the content tools take them apart: a path splits into its
// folder (with the drive on Windows), base name and extension, the extension
// with its dot. Only the last path component holds an extension, so a dot in
// a folder's name never counts.
#pragma once

#include <string>

namespace tarvo {

// Base name and extension without drive or folder ("voice1.wav"). With
// upperExtension the extension's letters are upper-cased ("voice1.WAV"). The
// base name alone when there is no extension; empty for an empty path or a
// path without a base name ("folder/", ".wav").
std::string GetFileNameOf(const std::string& path, bool upperExtension);

// The base name alone ("voice1"), upper-cased with upperCase; empty for an
// empty path.
std::string GetFileTitleOf(const std::string& path, bool upperCase);

// The same drive, folder and base name with another extension; the dot is
// supplied when extension has none ("v/hello.wav" with "enc" gives
// "v/hello.enc").
std::string ChangeFileExtension(const std::string& path, const std::string& extension);

// Drive and folder of path up to and including its last separator; empty when
// it has none.
std::string FolderOf(const std::string& path);

// The extension of the last component with its dot (".wav"), or empty.
std::string ExtensionOf(const std::string& path);

// ASCII letters in upper case; other bytes (UTF-8 names included) unchanged.
std::string ToUpperAscii(std::string text);

}  // namespace tarvo
