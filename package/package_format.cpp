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
        // The name field is fixed-width and zero-padded (bytes starts zeroed), not a C string.
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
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

namespace {

// 64 bytes of data at a time: one AVX-512 register, two AVX2 or four SSE2 ones
// (a GCC and Clang vector type; ^ works on every byte).
typedef std::uint8_t KeyBlock __attribute__((vector_size(64)));

// On x86-64 the XOR loop is built for AVX-512 and AVX2 as well as the baseline,
// and the best the CPU has is picked when the program loads: 256 MiB then take
// about 3 ms instead of 9, next to some 60 ms of reading and writing. Not under
// ThreadSanitizer: the clone picker runs while the program loads, before the
// sanitizer's runtime is ready, and its instrumented code crashes there.
// GCC says so with __SANITIZE_THREAD__, Clang through __has_feature. The picker
// is an ELF feature (an indirect function): Windows' PE files have none.
#if defined(__SANITIZE_THREAD__)
#define TARVO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARVO_THREAD_SANITIZER 1
#endif
#endif
#if defined(__x86_64__) && defined(__ELF__) && !defined(TARVO_THREAD_SANITIZER)
#define TARVO_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define TARVO_VECTOR_CLONES
#endif

// XORs count blocks of 64 bytes from p with the 16-byte key repeated.
TARVO_VECTOR_CLONES void XorKeyBlocks(std::uint8_t* p, std::size_t count,
                                      const std::uint8_t* key16) {
    KeyBlock key;
    for (std::size_t i = 0; i < sizeof key; ++i)
        key[i] = key16[i % kKeySize];
    for (std::size_t b = 0; b < count; ++b, p += sizeof(KeyBlock)) {
        KeyBlock word;
        std::memcpy(&word, p, sizeof word);
        word ^= key;
        std::memcpy(p, &word, sizeof word);
    }
}

}  // namespace

void ScrambleWithKey(std::span<std::uint8_t> data, const Key& key, std::uint64_t phase) {
    // The key rotated to the phase: data byte i takes rotated[i mod 16].
    std::uint8_t rotated[kKeySize];
    for (std::size_t i = 0; i < kKeySize; ++i)
        rotated[i] = key[(phase + i) % kKeySize];

    const std::size_t blocks = data.size() / sizeof(KeyBlock);
    XorKeyBlocks(data.data(), blocks, rotated);
    for (std::size_t i = blocks * sizeof(KeyBlock); i < data.size(); ++i)
        data[i] ^= rotated[i % kKeySize];
}

}  // namespace tarvo
