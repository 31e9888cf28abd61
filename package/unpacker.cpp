#include "package/unpacker.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "package/package_format.h"
#include "platform/file_io.h"
#include "platform/pending_outputs.h"
#include "platform/temp_folder.h"

namespace tarvo {

namespace {

std::string g_TempFolder;
std::vector<std::string> g_UnpackedFiles;

// Blocks of 128 KiB stay in the CPU cache between the read, the XOR and the
// write, which keeps a map database of hundreds of MiB fast; a multiple of 16
// keeps every block but an entry's last starting at key byte 0. The size is
// also what the page cache makes of each write: the kernel caches a write in
// folios as large as the write, and on a virtual machine whose memory is in
// demand large folios are more often fresh memory the host has to supply on
// first touch. Measured on 256 MiB: 256 KiB blocks are some 5% faster when
// memory is plentiful but now and then took 0.8-1 s instead of 0.12 s (1 MiB
// blocks: up to 1.5 s); 128 KiB blocks never did. Reading with pread or read,
// with or without a sequential-read hint, makes no difference once the package
// is in the page cache.
constexpr std::size_t kCopyBlockSize = 1 << 17;

Status CopyEntry(int packageFd, const std::string& packagePath, std::uint64_t offset,
                 std::uint32_t size, const Key& key, int outFd, const std::string& outPath,
                 std::vector<std::uint8_t>& buffer) {
    std::uint64_t done = 0;
    while (done < size) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        ssize_t got;
        do {
            got = ::pread(packageFd, buffer.data(), want, static_cast<off_t>(offset + done));
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            return Error{"cannot read " + packagePath + ": " + ErrnoText(errno)};
        if (got == 0)
            return Error{packagePath + " ended before its table says it should"};
        std::span<std::uint8_t> block(buffer.data(), static_cast<std::size_t>(got));
        ScrambleWithKey(block, key, done);
        if (auto st = WriteFully(outFd, block, outPath); !st)
            return st;
        done += static_cast<std::uint64_t>(got);
    }
    return {};
}

}  // namespace

Expected<std::string> MakeTempFolder() {
    auto folder = MakePrivateTempFolder("tmp");
    if (!folder)
        return folder.error();
    g_TempFolder = *folder;
    return *folder;
}

Status UnpackPackage(const std::string& packagePath, const Key& key,
                     const std::string& outputFolder) {
    if (packagePath.size() > kMaxPathLength)
        return Error{"package path is longer than 255 characters: " + packagePath};
    auto package = OpenForReading(packagePath);
    if (!package)
        return package.error();
    auto packageSize = FileSizeOf(package->get(), packagePath);
    if (!packageSize)
        return packageSize.error();

    EncodedPackageTable tableBytes{};
    auto got = ReadFully(package->get(), tableBytes, packagePath);
    if (!got)
        return got.error();
    if (*got < tableBytes.size())
        return Error{packagePath + " is not an update package: it is " +
                     std::to_string(*packageSize) + " bytes, shorter than its 96-byte table"};
    PackageTable table = DecodePackageTable(tableBytes);
    if (auto st = ValidatePackageTable(table, *packageSize, packagePath); !st)
        return st;
    for (const PackageEntry& entry : table) {
        if (outputFolder.size() + 1 + entry.name.size() > kMaxPathLength)
            return Error{"output path for " + entry.name + " is longer than 255 characters"};
    }

    std::vector<std::uint8_t> buffer(kCopyBlockSize);
    for (const PackageEntry& entry : table) {
        std::string outPath = outputFolder + "/" + entry.name;
        auto out = CreateForWriting(outPath);
        if (!out)
            return out.error();
        g_UnpackedFiles.push_back(outPath);
        if (auto st = CopyEntry(package->get(), packagePath, entry.dataOffset, entry.size, key,
                                out->get(), outPath, buffer);
            !st)
            return st;
        if (::close(out->release()) != 0)
            return OutputError("cannot write " + outPath + ": " + ErrnoText(errno));
    }
    return {};
}

void RemoveUnpackedFiles() {
    for (const std::string& path : g_UnpackedFiles)
        ::unlink(path.c_str());
    g_UnpackedFiles.clear();
    if (!g_TempFolder.empty())
        RemovePendingOutput(g_TempFolder);
    g_TempFolder.clear();
}

const std::vector<std::string>& UnpackedFiles() {
    return g_UnpackedFiles;
}
const std::string& CurrentTempFolder() {
    return g_TempFolder;
}

}  // namespace tarvo
