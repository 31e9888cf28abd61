#include "package/package_format.h"

#include <cstring>

namespace tarvo {

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of("/\\:") == std::string_view::npos;
}

PackageTable DecodePackageTable(std::span<const std::uint8_t, kPackageDataOffset> bytes) {
    PackageTable table;
    std::uint64_t offset = kPackageDataOffset;
    for (std::size_t i = 0; i < kPackageEntryCount; ++i) {
        const std::uint8_t* entry = bytes.data() + i * kPackageEntrySize;
        std::size_t length = 0;
        while (length < kPackageNameSize && entry[length] != 0)
            ++length;
        table[i].name.assign(reinterpret_cast<const char*>(entry), length);
        const std::uint8_t* size = entry + kPackageNameSize;
        table[i].size = std::uint32_t{size[0]} | std::uint32_t{size[1]} << 8 |
                        std::uint32_t{size[2]} << 16 | std::uint32_t{size[3]} << 24;
        table[i].dataOffset = offset;
        offset += table[i].size;
    }
    return table;
}

Expected<EncodedPackageTable> EncodePackageTable(const PackageTable& table) {
    EncodedPackageTable bytes{};
    for (std::size_t i = 0; i < kPackageEntryCount; ++i) {
        const PackageEntry& entry = table[i];
        if (!IsPlainFileName(entry.name) || entry.name.size() > kPackageNameSize ||
            entry.name.find('\0') != std::string::npos)
            return Error{"entry name \"" + entry.name +
                         "\" must be a plain file name of at most 28 characters"};
        std::uint8_t* out = bytes.data() + i * kPackageEntrySize;
        std::memcpy(out, entry.name.data(), entry.name.size());
        for (int b = 0; b < 4; ++b)
            out[kPackageNameSize + b] = static_cast<std::uint8_t>(entry.size >> (8 * b));
    }
    return bytes;
}

Status ValidatePackageTable(const PackageTable& table, std::uint64_t packageSize,
                            const std::string& packageName) {
    for (std::size_t i = 0; i < kPackageEntryCount; ++i) {
        const PackageEntry& entry = table[i];
        if (!IsPlainFileName(entry.name))
            return Error{packageName + ": entry " + std::to_string(i) +
                         " does not have a plain file name"};
        std::uint64_t end = entry.dataOffset + entry.size;
        if (end > packageSize)
            return Error{packageName + " is truncated or damaged: entry " + std::to_string(i) +
                         " (" + entry.name + ") needs " + std::to_string(end) +
                         " bytes, the file has " + std::to_string(packageSize)};
    }
    return {};
}

void ScrambleWithKey(std::span<std::uint8_t> data, const Key& key, std::uint64_t phase) {
    // The key rotated to the phase, twice over, so any 16-byte window of it
    // lines up with data at a multiple of 16.
    std::uint8_t rotated[kKeySize];
    for (std::size_t i = 0; i < kKeySize; ++i)
        rotated[i] = key[(phase + i) % kKeySize];
    std::uint64_t k0, k1;
    std::memcpy(&k0, rotated, 8);
    std::memcpy(&k1, rotated + 8, 8);

    std::uint8_t* p = data.data();
    std::size_t n = data.size();
    std::size_t i = 0;
    for (; i + kKeySize <= n; i += kKeySize) {
        std::uint64_t w0, w1;
        std::memcpy(&w0, p + i, 8);
        std::memcpy(&w1, p + i + 8, 8);
        w0 ^= k0;
        w1 ^= k1;
        std::memcpy(p + i, &w0, 8);
        std::memcpy(p + i + 8, &w1, 8);
    }
    for (; i < n; ++i)
        p[i] ^= rotated[i % kKeySize];
}

}  // namespace tarvo
