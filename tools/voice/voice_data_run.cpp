/*
 * Turns a list of waves into one padded data file and a matching C source file, in a fixed
 * sequence: check the settings, encode, measure, lay out, write, commit. The layout is computed
 * from the measured lengths before any data is written, so the copying phase must reproduce
 * exactly the sizes and padding the header and table promise. All output goes through one group of
 * pending files, and an early return at any step leaves the targets uncommitted. Steps find a
 * wave's settings, encoded file and place by its position in the list.
 */
#include "tools/voice/voice_data_run.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "platform/file_identity.h"
#include "platform/file_io.h"
#include "platform/open_file_path.h"
#include "platform/pending_file_group.h"
#include "platform/pending_outputs.h"
#include "tools/common/path_functions.h"
#include "tools/voice/codec_input_links.h"
#include "tools/voice/voice_data_layout.h"
#include "tools/voice/voice_table_source.h"
#include "tools/voice/voxa_encoder.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// Upper bound for one read while copying, so memory use does not grow with the length of an
// encoded file.
constexpr std::size_t kCopyBufferSize = 64 * 1024;
constexpr const char* kEncodedExtension = "enc";

// Wraps read, write, sync and commit failures as well as failed opens. The fixed text ends in a
// newline, so the detail starts on a line of its own.
Error TmpFileError(const Error& detail) {
    return Error{std::string(kTmpFileText) + detail.message};
}

Error StoppedError() {
    return Error{"the voice data run was stopped; no data file was written"};
}

// Everything a run works with, fixed at its start.
struct RunPlan {
    std::size_t count = 0;
    // One per wave, in list order.
    std::vector<std::string> encodedPaths;
    std::string dataPath;
    std::string sourcePath;
    // Copies of settings that may change while the run works. The layout and the padding in
    // WriteData must both use these, or the header would promise a size the file does not have.
    bool nand = false;
    bool uart = false;
};

// Above the complexity ceiling: the settings' checks in the order the dialog shows them, each with
// its own text.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
Expected<RunPlan> PlanRun(const VoiceRunSettings& settings) {
    RunPlan plan;
    plan.count = settings.WavePaths.size();
    plan.nand = settings.NandFlash.load();
    plan.uart = settings.UartPort.load();
    // The three lists are indexed together from here on, so unequal lengths would read past the
    // end of the shorter one.
    if (settings.FreqTexts.size() != plan.count || settings.NBitTexts.size() != plan.count)
        return Error{"the wave list is inconsistent: " + std::to_string(plan.count) + " paths, " +
                     std::to_string(settings.FreqTexts.size()) + " rates and " +
                     std::to_string(settings.NBitTexts.size()) + " bit counts"};
    for (std::size_t k = 0; k < plan.count; ++k) {
        // Compared as text because the same text later forms the codec option: "4" becomes "-4".
        if (settings.NBitTexts[k] != "4" && settings.NBitTexts[k] != "3")
            return Error{"N bit Comp of " + settings.WavePaths[k] + " is \"" +
                         settings.NBitTexts[k] + "\"; it must be 4 or 3"};
        plan.encodedPaths.push_back(ChangeFileExtension(settings.WavePaths[k], kEncodedExtension));
    }

    const std::string& name = settings.OutputFileName;
    if (name.empty() || GetFileNameOf(name, false).empty())
        return Error{"the output file name \"" + name +
                     "\" names no file; type a file name such as " + kDefaultVoiceOutputName};
    // The output files go to the folder of the last wave file; an absolute name
    // stands for itself.
    plan.dataPath = fs::path(name).is_absolute() ? name : FolderOf(plan.encodedPaths.back()) + name;
    // VOXA_DATA.HDR gives VOXA_DATA.h. A name that already ends in .h gives the same path twice,
    // which is refused below.
    plan.sourcePath = ChangeFileExtension(plan.dataPath, "h");

    // No output may land on an input or on another output of the same run.
    // Files are told apart by what they are (a hard or symbolic link to a wave
    // is that wave), not by the spelling of their paths.
    std::error_code ignored;
    // The error_code overload does not throw; a path that cannot be examined counts as no folder
    // and goes on to the later steps.
    if (fs::is_directory(plan.dataPath, ignored))
        return Error{"the output file name \"" + name + "\" names the folder " + plan.dataPath +
                     "; type a file name such as " + kDefaultVoiceOutputName};
    // With TempFileClean the encoded files are never committed to these names, so a folder there
    // is no obstacle.
    if (!settings.TempFileClean) {
        for (std::size_t k = 0; k < plan.count; ++k) {
            if (fs::is_directory(plan.encodedPaths[k], ignored))
                return Error{"the encoded file of " + settings.WavePaths[k] + " would be " +
                             plan.encodedPaths[k] + ", which is a folder; rename or remove it"};
        }
    }
    // Both sets are filled before anything is compared, because the encoded file of one wave may
    // land on a wave further down the list: with a.wav and a.enc listed, a.wav would encode onto
    // the second entry.
    std::set<FileIdentity> waves, encoded;
    for (std::size_t k = 0; k < plan.count; ++k) {
        if (auto id = FileIdentityOf(settings.WavePaths[k]))
            waves.insert(*id);
        if (auto id = FileIdentityOf(plan.encodedPaths[k]))
            encoded.insert(*id);
    }
    for (std::size_t k = 0; k < plan.count; ++k) {
        auto id = FileIdentityOf(plan.encodedPaths[k]);
        if (id && waves.count(*id) != 0)
            return Error{"the encoded file of " + settings.WavePaths[k] +
                         " would overwrite a listed wave file; rename the wave file"};
    }
    const auto data = FileIdentityOf(plan.dataPath);
    const auto source = FileIdentityOf(plan.sourcePath);
    // Two empty optionals compare equal, so data is tested first; otherwise two paths without an
    // identity would pass for one file.
    if (data && data == source)
        return Error{"the output file name \"" + name +
                     "\" leaves no room for the source file beside it; choose a name that does "
                     "not end in .h, such as " +
                     kDefaultVoiceOutputName};
    // Both outputs are checked against the encoded names even when TempFileClean means those names
    // will not be used.
    for (const auto& [output, path] : {std::pair{data, plan.dataPath}, {source, plan.sourcePath}}) {
        if (output && (waves.count(*output) != 0 || encoded.count(*output) != 0))
            return Error{"the output file name \"" + name + "\" would overwrite " + path +
                         ", which this run reads; choose another name"};
    }
    return plan;
}

// The data file as the run writes it: the open temporary file of its target.
struct DataFile {
    UniqueFd fd;
    std::string path;  // the target, for messages
    // Does not count what it writes; callers keep written_ up to date themselves.
    Status Write(std::span<const std::uint8_t> bytes) const {
        return WriteFully(fd.get(), bytes, path);
    }
};

// Good for one Run: the pending files, the byte count and the last percentage are not reset. It
// keeps references to the settings and the observer, which must outlive it.
class VoiceDataRun {
  public:
    VoiceDataRun(const VoiceRunSettings& settings, std::uint32_t startAddress,
                 VoiceRunObserver& observer, std::stop_token stop)
        : settings_(settings), start_(startAddress), observer_(observer), stop_(stop) {}

    Expected<VoiceRunResult> Run() {
        auto plan = PlanRun(settings_);
        if (!plan)
            return plan.error();
        plan_ = std::move(*plan);
        const std::size_t n = plan_.count;

        // Loaded before any pending file is added, so a missing codec ends the run with nothing to
        // remove.
        auto encoder = VoxaEncoder::Load(CodecLibraryFor(settings_));
        if (!encoder)
            return Error{std::string(kEncoderMissingText) + "\n" + encoder.error().message +
                         "\n(put " + kCodecLibraryName + " beside the program, or name it in " +
                         kCodecLibraryVariable + ")"};
        if (auto st = EncodeAll(*encoder); !st)
            return st.error();

        // Added only after every wave is encoded, so a missing output folder is reported after the
        // codec has done its work.
        auto dataIndex = files_.Add(plan_.dataPath);
        if (!dataIndex)
            return TmpFileError(dataIndex.error());
        auto sourceIndex = files_.Add(plan_.sourcePath);
        if (!sourceIndex)
            return TmpFileError(sourceIndex.error());
        auto dataFd = files_.OpenForWriting(*dataIndex);
        if (!dataFd)
            return TmpFileError(dataFd.error());
        DataFile data{std::move(*dataFd), plan_.dataPath};

        // The encoded files must all be there; their lengths decide the layout.
        std::vector<VoiceFileFacts> facts(n);
        for (std::size_t k = 0; k < n; ++k) {
            auto length = EncodedLength(k);
            if (!length)
                return length.error();
            // An encoded length of 0 is valid here and gives a file without a place in the data.
            facts[k] = {*length, DecimalValueOf(settings_.FreqTexts[k]),
                        DecimalValueOf(settings_.NBitTexts[k])};
            Progress(80);
        }
        // Progress drops repeats, so this loop sends 85 once, however many waves there are.
        for (std::size_t k = 0; k < n; ++k)
            Progress(85);
        auto layout =
            LayOutVoiceData(facts, start_, settings_.SaveFreqNBit, plan_.nand, plan_.uart);
        // Fails, for example, when the data is too large for the header's fields. Nothing has been
        // written to the data file yet.
        if (!layout)
            return layout.error();
        for (std::size_t k = 0; k < n; ++k)
            Progress(90);

        if (auto st = WriteData(data, *layout, facts); !st)
            return st.error();
        data.fd.reset();

        std::vector<VoiceSourceEntry> entries;
        // The places come from the layout that also produced the binary table, which keeps the C
        // source and the data file in agreement.
        for (std::size_t k = 0; k < n; ++k)
            entries.push_back({GetFileTitleOf(settings_.WavePaths[k], true), settings_.FreqTexts[k],
                               settings_.NBitTexts[k], layout->places[k]});
        // Must stay alive until the write below ends, since the span only points into it.
        const std::string text = VoiceTableSourceText(entries);
        auto sourceFd = files_.OpenForWriting(*sourceIndex);
        if (!sourceFd)
            return TmpFileError(sourceFd.error());
        if (auto st = WriteFully(
                sourceFd->get(),
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                plan_.sourcePath);
            !st)
            return TmpFileError(st.error());
        sourceFd->reset();

        // The data and source files (and the encoded files when they are
        // kept) appear together; encoded files not kept go with the run.
        std::vector<std::size_t> keep = {*sourceIndex, *dataIndex};
        // A failed Sync returns before Commit, while every target name still holds its older file.
        for (std::size_t k : keep) {
            if (auto st = files_.Sync(k); !st)
                return TmpFileError(st.error());
        }
        if (!settings_.TempFileClean)
            keep.insert(keep.end(), encodedIndex_.begin(), encodedIndex_.end());
        if (auto st = files_.Commit(keep); !st)
            return TmpFileError(st.error());
        return VoiceRunResult{static_cast<int>(n), plan_.dataPath, plan_.sourcePath};
    }

  private:
    // Tells the observer a new percentage; a repeated value is not sent again.
    void Progress(int percent) {
        if (percent == shownPercent_)
            return;
        shownPercent_ = percent;
        observer_.OnVoiceRunProgress(percent);
    }

    // Encodes every wave into a temporary file beside its encoded file's
    // name. The codec opens its output by name: it gets one that reaches the
    // open temporary file and can never make a new file, so an interrupt
    // that removes the temporary file leaves nothing behind.
    Status EncodeAll(const VoxaEncoder& encoder) {
        // Lives for the whole loop because the path handed to the codec may be a link it made, as
        // for A.WAV, which the codec must see with a lower-case ending. Its links go on every way
        // out of this method.
        CodecInputLinks links;
        const std::size_t n = plan_.count;
        for (std::size_t j = 0; j < n; ++j) {
            // Checked once per wave; a codec call already under way is allowed to finish.
            if (stop_.stop_requested())
                return StoppedError();
            const std::string& wave = settings_.WavePaths[j];
            auto input = links.InputFor(wave);
            if (!input)
                return input.error();
            auto index = files_.Add(plan_.encodedPaths[j]);
            if (!index)
                return TmpFileError(index.error());
            // Appended once per wave in list order, so position j always belongs to wave j.
            encodedIndex_.push_back(*index);
            auto output = files_.OpenForWriting(*index);
            if (!output)
                return TmpFileError(output.error());
            const std::string outputPath = PathOfOpenFile(output->get(), files_.TempPath(*index));
            auto failure = encoder.Encode("-" + settings_.NBitTexts[j], *input, outputPath);
            // Closed only after Encode returns, because outputPath reaches the temporary file
            // through this descriptor.
            output->reset();
            if (failure) {
                // Ample room: the fixed text is 16 characters and an int needs at most 11 more.
                char text[64];
                std::snprintf(text, sizeof text, kInternalErrorFormat, failure->result);
                std::string report = failure->report;
                // Strips line ends so that the report closes the message without a blank line.
                while (!report.empty() && (report.back() == '\n' || report.back() == '\r'))
                    report.pop_back();
                // The codec names the files it was given; the user knows them by
                // their own names.
                report = WithPathAsKnown(std::move(report), outputPath, plan_.encodedPaths[j]);
                report = WithPathAsKnown(std::move(report), *input, wave);
                return Error{std::string(text) + "\nencoding " + wave + " failed" +
                             (report.empty() ? "" : ": " + report)};
            }
            // Uses j, not j + 1, so the value stays below 80, which is left for the measuring
            // phase. Three waves send 0, 26 and 53; the cast drops the fraction.
            Progress(static_cast<int>(static_cast<double>(j) * 80.0 / static_cast<double>(n)));
        }
        return {};
    }

    // The encoded file of wave k as the run reads it: its temporary file.
    const std::string& EncodedFile(std::size_t k) const {
        return files_.TempPath(encodedIndex_[k]);
    }

    // An empty file returns 0 and is no error; a file that cannot be opened is.
    Expected<std::uint64_t> EncodedLength(std::size_t k) {
        auto fd = OpenForReading(EncodedFile(k));
        if (!fd)
            return TmpFileError(fd.error());
        auto size = FileSizeOf(fd->get(), EncodedFile(k));
        if (!size)
            return TmpFileError(size.error());
        return *size;
    }

    // Writes in blocks of at most 1024: a count of 2500 goes out as 1024, 1024 and 452. A count of
    // 0 writes nothing and succeeds.
    Status WriteZeros(const DataFile& out, std::uint64_t count) {
        static const std::array<std::uint8_t, 1024> kZeros{};
        while (count > 0) {
            std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
            if (auto st = out.Write(std::span(kZeros.data(), piece)); !st)
                return TmpFileError(st.error());
            written_ += piece;
            count -= piece;
        }
        return {};
    }

    // The outer remainder turns a full unit into 0 when count is already a multiple. For 2536 and
    // 512 the remainder is 488, so 24 zeros are needed; for 2560 none are. The unit must not be 0.
    static std::uint64_t ZerosToMultiple(std::uint64_t count, std::uint64_t unit) {
        return (unit - count % unit) % unit;
    }

    // Copies exactly length bytes of encoded file k.
    Status CopyEncoded(const DataFile& out, std::size_t k, std::uint64_t length) {
        const std::string& path = EncodedFile(k);
        auto fd = OpenForReading(path);
        if (!fd)
            return TmpFileError(fd.error());
        auto size = FileSizeOf(fd->get(), path);
        if (!size)
            return TmpFileError(size.error());
        // The table was built from the length measured earlier. A different length now would shift
        // every later file away from its recorded address.
        if (*size != length)
            return TmpFileError(Error{path + " changed during the run (" + std::to_string(length) +
                                      " bytes before, " + std::to_string(*size) +
                                      " now); run again"});
        // A member, so the memory is allocated for the first file and reused for the rest.
        std::vector<std::uint8_t>& buffer = copyBuffer_;
        buffer.resize(kCopyBufferSize);
        std::uint64_t left = length;
        while (left > 0) {
            // The last piece may be short: 150000 bytes are read as 65536, 65536 and 18928.
            std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            auto got = ReadFully(fd->get(), std::span(buffer.data(), piece), path);
            if (!got)
                return TmpFileError(got.error());
            // Catches a file that shrank after the size check, before stale buffer bytes could be
            // written in its place.
            if (*got != piece)
                return TmpFileError(Error{path + " ended early while it was copied; run again"});
            if (auto st = out.Write(std::span(buffer.data(), piece)); !st)
                return TmpFileError(st.error());
            written_ += piece;
            left -= piece;
        }
        return {};
    }

    Status WriteData(const DataFile& out, const VoiceDataLayout& layout,
                     const std::vector<VoiceFileFacts>& facts) {
        if (auto st = out.Write(MakeHeaderBlock(layout.header)); !st)
            return TmpFileError(st.error());
        if (auto st = out.Write(layout.table); !st)
            return TmpFileError(st.error());
        // Counts from the start of the file, header block included. That block is 1024 bytes, a
        // multiple of each padding unit, so it does not alter how many zeros are needed.
        written_ = kHeaderBlockSize + layout.table.size();

        for (std::size_t k = 0; k < plan_.count; ++k) {
            if (stop_.stop_requested())
                return StoppedError();
            // An empty file has no place in the layout, so it gets neither data nor padding.
            if (facts[k].encodedLength > 0) {
                if (auto st = CopyEncoded(out, k, facts[k].encodedLength); !st)
                    return st;
                // Each NAND file fills whole sectors, since the table addresses files by sector.
                // With the 512-byte table, a first file of 1000 bytes ends at 2536 and gets 24
                // zeros; a second of 3000 ends at 5560 and gets 72.
                if (plan_.nand) {
                    if (auto st = WriteZeros(out, ZerosToMultiple(written_, kNandSectorSize)); !st)
                        return st;
                }
            }
            // Sent after the first wave; the later calls repeat the value and are dropped.
            Progress(100);
        }
        // Applies to NAND as well: whole sectors may still end in the middle of a UART packet. The
        // NAND example ends at 5632 and needs 512 more zeros to reach 6144.
        if (plan_.uart)
            return WriteZeros(out, ZerosToMultiple(written_, kUartPacketSize));
        // USB with NAND needs no fill, because 512-byte sectors are already whole 64-byte packets.
        // On serial flash, 1024 + 14 + 4000 = 5038 bytes get 18 zeros.
        if (!plan_.nand)
            return WriteZeros(out, ZerosToMultiple(written_, kUsbPacketSize));
        return {};
    }

    const VoiceRunSettings& settings_;
    const std::uint32_t start_;
    VoiceRunObserver& observer_;
    std::stop_token stop_;
    RunPlan plan_;
    // Every file the run makes, pending until the run is complete.
    PendingFileGroup files_;
    std::vector<std::size_t> encodedIndex_;  // files_ index of each wave's encoded file
    std::uint64_t written_ = 0;
    std::vector<std::uint8_t> copyBuffer_;
    // Lies outside 0 to 100, so the first report is sent even when it is 0.
    int shownPercent_ = -1;
};

}  // namespace

Expected<VoiceRunResult> GenerateVoiceData(const VoiceRunSettings& settings,
                                           std::uint32_t startAddress, VoiceRunObserver& observer,
                                           std::stop_token stop) {
    // Returns before any notification, so the OK button is not touched. PlanRun relies on this
    // check: it takes the folder from the last path in the list.
    if (settings.WavePaths.empty())
        return Error{kNoWavFilesText};
    observer.OnVoiceRunOkButton(false);
    // The run is a temporary that is destroyed at the end of this statement, so its uncommitted
    // files are dropped before the OK button is enabled again.
    auto result = VoiceDataRun(settings, startAddress, observer, stop).Run();
    if (result)
        observer.OnVoiceRunFinished(result->fileCount);
    observer.OnVoiceRunOkButton(true);
    return result;
}

// For 2 and VOXA_DATA.HDR, a blank line separates the first line from: 2 file(s) has been
// converted to "VOXA_DATA.HDR".
std::string VoiceRunFinishText(int fileCount, const std::string& outputFileName) {
    return "Finish up converting!!\n\n " + std::to_string(fileCount) +
           " file(s) has been converted to \"" + outputFileName + "\"";
}

}  // namespace tarvo
