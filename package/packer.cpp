/*
 * Builds an update package in two passes over three input files. The first opens and measures each
 * one, since the table with all the sizes is written ahead of the data; the second copies the data
 * through one buffer, scrambling it on the way. The writer's commit comes last, so an early return
 * leaves packagePath without the new package.
 */
#include "package/packer.h"

#include <limits>
#include <vector>

#include "platform/file_identity.h"
#include "platform/file_io.h"

namespace tarvo {

Status PackPackage(const std::string& packagePath, const Key& key,
                   const std::array<PackInput, kPackageEntryCount>& inputs) {
    // The package replaces its file only at the end, but by then it would have
    // taken the place of an image it was made from.
    std::array<std::string, kPackageEntryCount> paths;
    for (std::size_t i = 0; i < kPackageEntryCount; ++i)
        paths[i] = inputs[i].path;
    if (auto st = CheckOutputsStandApart(paths, std::span(&packagePath, 1)); !st)
        return st;

    PackageTable table;
    // The descriptors stay open until the copy, so the bytes come from the same files that were
    // measured.
    std::array<UniqueFd, kPackageEntryCount> files;
    for (std::size_t i = 0; i < kPackageEntryCount; ++i) {
        auto fd = OpenForReading(inputs[i].path);
        if (!fd)
            return fd.error();
        auto size = FileSizeOf(fd->get(), inputs[i].path);
        if (!size)
            return size.error();
        // The table's size field has 32 bits; 4294967295 bytes is the largest size that fits.
        if (*size > std::numeric_limits<std::uint32_t>::max())
            return Error{inputs[i].path + " is too large for an update package (over 4 GiB)"};
        table[i].name = inputs[i].name;
        table[i].size = static_cast<std::uint32_t>(*size);
        files[i] = std::move(*fd);
    }
    auto encoded = EncodePackageTable(table);
    if (!encoded)
        return encoded.error();

    auto writer = AtomicFileWriter::Create(packagePath);
    if (!writer)
        return writer.error();
    if (auto st = writer->Write(*encoded); !st)
        return st;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (std::size_t i = 0; i < kPackageEntryCount; ++i) {
        std::uint64_t done = 0;
        while (done < table[i].size) {
            std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer.size(), table[i].size - done));
            auto got = ReadFully(files[i].get(), std::span(buffer.data(), want), inputs[i].path);
            if (!got)
                return got.error();
            // The size is already in the written table, so a file that has shrunk since cannot be
            // packed.
            if (*got != want)
                return Error{inputs[i].path + " changed while it was being packed"};
            std::span<std::uint8_t> block(buffer.data(), want);
            // done counts from the start of the entry, which restarts the key at byte 0 for each
            // one.
            ScrambleWithKey(block, key, done);
            if (auto st = writer->Write(block); !st)
                return st;
            done += want;
        }
    }
    return writer->Commit();
}

}  // namespace tarvo
