#include "package/unpacker.h"

#include <algorithm>
#include <vector>

#include "package/package_format.h"
#include "platform/file_io.h"
#include "platform/pending_outputs.h"
#include "platform/temp_folder.h"

namespace tarvo {

namespace {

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
        auto got =
            ReadFullyAt(packageFd, std::span(buffer.data(), want), offset + done, packagePath);
        if (!got)
            return got.error();
        if (*got == 0)
            return Error{packagePath + " ended before its table says it should"};
        std::span<std::uint8_t> block(buffer.data(), *got);
        ScrambleWithKey(block, key, done);
        if (auto st = WriteFully(outFd, block, outPath); !st)
            return st;
        done += *got;
    }
    return {};
}

}  // namespace

Expected<std::string> MakeTempFolder() {
    return MakePrivateTempFolder("tmp");
}

Expected<std::vector<std::string>> UnpackPackage(const std::string& packagePath, const Key& key,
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
        return st.error();
    for (const PackageEntry& entry : table) {
        if (outputFolder.size() + 1 + entry.name.size() > kMaxPathLength)
            return Error{"output path for " + entry.name + " is longer than 255 characters"};
    }

    // Each image is written to a new temporary file beside its target, and
    // the three are put in place together once all are whole: a failure or
    // an interrupt leaves the folder as it was, and no existing file is ever
    // written into. The images are copies the package can give again: as
    // cp does, the unpack does not force them to disk, which would double
    // its time.
    std::vector<AtomicFileWriter> writers;
    writers.reserve(table.size());
    std::vector<std::uint8_t> buffer(kCopyBlockSize);
    for (const PackageEntry& entry : table) {
        std::string outPath = outputFolder + "/" + entry.name;
        auto out = AtomicFileWriter::Create(outPath, SyncOnFinish::kNo);
        if (!out)
            return out.error();
        writers.push_back(std::move(*out));
        if (auto st = CopyEntry(package->get(), packagePath, entry.dataOffset, entry.size, key,
                                writers.back().fd(), outPath, buffer);
            !st)
            return st.error();
    }
    std::vector<AtomicFileWriter*> commit;
    for (AtomicFileWriter& writer : writers)
        commit.push_back(&writer);
    if (auto st = AtomicFileWriter::CommitAll(commit); !st)
        return st.error();
    std::vector<std::string> unpacked;
    for (const AtomicFileWriter& writer : writers)
        unpacked.push_back(writer.path());
    return unpacked;
}

void RemoveUnpackedFiles(const std::vector<std::string>& files, const std::string& tempFolder) {
    for (const std::string& path : files)
        RemovePendingOutput(path);  // no longer pending: just removed
    if (!tempFolder.empty())
        RemovePendingOutput(tempFolder);
}

}  // namespace tarvo
