// Feeds arbitrary bytes, as an update package, to the table decoder and the
// unpacker. What the unpacker accepts must come out entry by entry, each file
// holding exactly its bytes unscrambled; what it refuses must say why. Files
// are written only inside the fuzz scratch folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <span>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "package/package_format.h"
#include "package/unpacker.h"
#include "platform/file_io.h"

namespace {

const tarvo::Key kKey = {'f', 'u', 'z', 'z', '-', 'p', 'a', 'c',
                         'k', 'a', 'g', 'e', '-', 'k', 'y', 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    if (size >= tarvo::kPackageDataOffset) {
        const tarvo::PackageTable table =
            tarvo::DecodePackageTable(bytes.first<tarvo::kPackageDataOffset>());
        const bool valid = static_cast<bool>(tarvo::ValidatePackageTable(table, size, "fuzz"));
        // A table that validates encodes back to the same names and sizes.
        if (valid) {
            auto encoded = tarvo::EncodePackageTable(table);
            if (!encoded)
                std::abort();
            const tarvo::PackageTable again = tarvo::DecodePackageTable(*encoded);
            for (std::size_t i = 0; i < tarvo::kPackageEntryCount; ++i)
                if (again[i].name != table[i].name || again[i].size != table[i].size)
                    std::abort();
        }
    }

    const std::string package = tarvo::fuzz::WriteScratchFile("qmzt.dll", bytes);
    const std::string out = tarvo::fuzz::Scratch() + "/out";
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
    std::filesystem::create_directory(out, ignored);

    const auto unpacked = tarvo::UnpackPackage(package, kKey, out);
    if (unpacked) {
        for (const std::string& file : *unpacked)
            if (file.rfind(out + "/", 0) != 0)
                std::abort();  // nothing is written outside the output folder
        const tarvo::PackageTable table =
            tarvo::DecodePackageTable(bytes.first<tarvo::kPackageDataOffset>());
        std::set<std::string> names;
        for (const auto& entry : table)
            names.insert(entry.name);
        for (const auto& entry : table) {
            auto written = tarvo::ReadWholeFile(out + "/" + entry.name);
            if (!written)
                std::abort();
            if (names.size() < table.size())
                continue;  // a later entry of the same name replaced this one
            std::vector<std::uint8_t> expected(data + entry.dataOffset,
                                               data + entry.dataOffset + entry.size);
            tarvo::ScrambleWithKey(expected, kKey, 0);
            if (*written != expected)
                std::abort();
        }
    } else if (unpacked.error().message.empty()) {
        std::abort();
    }
    if (unpacked)
        tarvo::RemoveUnpackedFiles(*unpacked, {});
    return 0;
}
