// The update package container: a table of three 32-byte entries (a 28-byte
// name and a 32-bit little-endian size), then each entry's data, XORed with
// the 16-byte model key restarting at key byte 0 for every entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "package/model_keys.h"
#include "platform/expected.h"

namespace tarvo {

inline constexpr std::size_t kPackageEntryCount = 3;
inline constexpr std::size_t kPackageEntrySize = 32;
inline constexpr std::size_t kPackageNameSize = 28;
inline constexpr std::uint64_t kPackageDataOffset = kPackageEntryCount * kPackageEntrySize;
inline constexpr const char* kPackageFileName = "qmzt.dll";

// The names the update looks for, in table order.
inline constexpr std::array<const char*, kPackageEntryCount> kPackageImageNames = {
    "edogvoice.hdr", "edogmap.hdr", "edogsoftware.hdr"};

struct PackageEntry {
    std::string name;
    std::uint32_t size = 0;
    std::uint64_t dataOffset = 0;  // where its data starts in the package
};

using PackageTable = std::array<PackageEntry, kPackageEntryCount>;
using EncodedPackageTable = std::array<std::uint8_t, kPackageDataOffset>;

// A name is plain when it is not empty, is not "." or "..", and contains no
// "/", "\\" or ":".
bool IsPlainFileName(std::string_view name);

// Decodes the 96-byte table: the names (zero-terminated inside 28 bytes, or
// all 28 characters) and sizes, with each entry's data offset.
PackageTable DecodePackageTable(std::span<const std::uint8_t, kPackageDataOffset> bytes);

// Encodes a table; fails on a name that is not plain or longer than 28 bytes.
Expected<EncodedPackageTable> EncodePackageTable(const PackageTable& table);

// Checks every name and that every entry's data lies inside a package of
// packageSize bytes. Errors name packageName.
Status ValidatePackageTable(const PackageTable& table, std::uint64_t packageSize,
                            const std::string& packageName);

// XORs data in place with the key, data[0] taking key byte (phase mod 16).
// The same call scrambles and unscrambles.
void ScrambleWithKey(std::span<std::uint8_t> data, const Key& key, std::uint64_t phase);

}  // namespace tarvo
