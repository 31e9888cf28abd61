#include "tools/voice/voice_data_run.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "platform/file_io.h"
#include "platform/pending_outputs.h"
#include "platform/temp_folder.h"
#include "tools/common/path_functions.h"
#include "tools/voice/voice_data_layout.h"
#include "tools/voice/voice_table_source.h"
#include "tools/voice/voxa_encoder.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBufferSize = 64 * 1024;
constexpr const char* kEncodedExtension = "enc";

Error TmpFileError(const Error& detail) {
    return Error{std::string(kTmpFileText) + detail.message};
}

Error StoppedError() {
    return Error{"the voice data run was stopped; no data file was written"};
}

// A path made absolute and tidied, for telling whether two paths name the
// same file.
std::string ComparablePath(const std::string& path) {
    std::error_code ignored;
    fs::path absolute = fs::absolute(path, ignored);
    return (absolute.empty() ? fs::path(path) : absolute).lexically_normal().string();
}

// The codec takes a file as a wave only when its path ends in a lower-case
// "wav". A file named NAME.WAV (any case but lower) is handed over through a
// link named "wave.wav" in a private temporary folder, so the codec reads it
// as the wave it is while every other path keeps its own case.
class CodecInputLinks {
  public:
    ~CodecInputLinks() {
        if (!folder_.empty())
            RemovePendingOutput(folder_);
    }

    Expected<std::string> InputFor(const std::string& wavePath) {
        const std::string extension = ExtensionOf(wavePath);
        if (extension == ".wav" || ToUpperAscii(extension) != ".WAV")
            return wavePath;
        if (folder_.empty()) {
            auto folder = MakePrivateTempFolder("tarvo-voice-");
            if (!folder)
                return folder.error();
            folder_ = *folder;
        }
        const std::string link = folder_ + "/wave.wav";
        std::error_code error;
        fs::remove(link, error);
        fs::create_symlink(ComparablePath(wavePath), link, error);
        if (error)
            return Error{"cannot link " + wavePath + " for the codec in " + folder_ + ": " +
                         error.message()};
        return link;
    }

  private:
    std::string folder_;
};

// Everything a run works with, fixed at its start.
struct RunPlan {
    std::size_t count = 0;
    std::vector<std::string> encodedPaths;
    std::string dataPath;
    std::string sourcePath;
    bool nand = false;
    bool uart = false;
};

Expected<RunPlan> PlanRun(const VoiceRunSettings& settings) {
    RunPlan plan;
    plan.count = settings.WavePaths.size();
    plan.nand = settings.NandFlash.load();
    plan.uart = settings.UartPort.load();
    if (settings.FreqTexts.size() != plan.count || settings.NBitTexts.size() != plan.count)
        return Error{"the wave list is inconsistent: " + std::to_string(plan.count) + " paths, " +
                     std::to_string(settings.FreqTexts.size()) + " rates and " +
                     std::to_string(settings.NBitTexts.size()) + " bit counts"};
    for (std::size_t k = 0; k < plan.count; ++k) {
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
    plan.sourcePath = ChangeFileExtension(plan.dataPath, "h");

    // No output may land on an input or on another output of the same run.
    std::set<std::string> waves, encoded;
    for (std::size_t k = 0; k < plan.count; ++k) {
        waves.insert(ComparablePath(settings.WavePaths[k]));
        encoded.insert(ComparablePath(plan.encodedPaths[k]));
    }
    for (std::size_t k = 0; k < plan.count; ++k) {
        if (waves.count(ComparablePath(plan.encodedPaths[k])) != 0)
            return Error{"the encoded file of " + settings.WavePaths[k] +
                         " would overwrite a listed wave file; rename the wave file"};
    }
    const std::string data = ComparablePath(plan.dataPath);
    const std::string source = ComparablePath(plan.sourcePath);
    if (data == source)
        return Error{"the output file name \"" + name +
                     "\" leaves no room for the source file beside it; choose a name that does "
                     "not end in .h, such as " +
                     kDefaultVoiceOutputName};
    for (const std::string& output : {data, source}) {
        if (waves.count(output) != 0 || encoded.count(output) != 0)
            return Error{"the output file name \"" + name + "\" would overwrite " + output +
                         ", which this run reads; choose another name"};
    }
    return plan;
}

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

        auto encoder = VoxaEncoder::Load(CodecLibraryFor(settings_));
        if (!encoder)
            return Error{std::string(kEncoderMissingText) + "\n" + encoder.error().message +
                         "\n(put " + kCodecLibraryName + " beside the program, or name it in " +
                         kCodecLibraryVariable + ")"};
        if (auto st = EncodeAll(*encoder); !st)
            return st.error();

        auto data = AtomicFileWriter::Create(plan_.dataPath);
        if (!data)
            return TmpFileError(data.error());
        auto source = AtomicFileWriter::Create(plan_.sourcePath);
        if (!source)
            return TmpFileError(source.error());

        // The encoded files must all be there; their lengths decide the layout.
        std::vector<VoiceFileFacts> facts(n);
        for (std::size_t k = 0; k < n; ++k) {
            auto length = EncodedLength(k);
            if (!length)
                return length.error();
            facts[k] = {*length, DecimalValueOf(settings_.FreqTexts[k]),
                        DecimalValueOf(settings_.NBitTexts[k])};
            Progress(80);
        }
        for (std::size_t k = 0; k < n; ++k)
            Progress(85);
        auto layout =
            LayOutVoiceData(facts, start_, settings_.SaveFreqNBit, plan_.nand, plan_.uart);
        if (!layout)
            return layout.error();
        for (std::size_t k = 0; k < n; ++k)
            Progress(90);

        if (auto st = WriteData(*data, *layout, facts); !st)
            return st.error();

        std::vector<VoiceSourceEntry> entries;
        for (std::size_t k = 0; k < n; ++k)
            entries.push_back({GetFileTitleOf(settings_.WavePaths[k], true), settings_.FreqTexts[k],
                               settings_.NBitTexts[k], layout->places[k]});
        const std::string text = VoiceTableSourceText(entries);
        if (auto st = source->Write(
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            !st)
            return TmpFileError(st.error());
        // The data file comes last, so it exists only beside its source file.
        if (auto st = source->Commit(); !st)
            return TmpFileError(st.error());
        if (auto st = data->Commit(); !st)
            return TmpFileError(st.error());

        if (settings_.TempFileClean) {
            for (const std::string& path : plan_.encodedPaths) {
                std::error_code ignored;  // a file listed twice is already gone
                fs::remove(path, ignored);
            }
        }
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

    Status EncodeAll(const VoxaEncoder& encoder) {
        CodecInputLinks links;
        const std::size_t n = plan_.count;
        for (std::size_t j = 0; j < n; ++j) {
            if (stop_.stop_requested())
                return StoppedError();
            const std::string& wave = settings_.WavePaths[j];
            auto input = links.InputFor(wave);
            if (!input)
                return input.error();
            if (auto failure =
                    encoder.Encode("-" + settings_.NBitTexts[j], *input, plan_.encodedPaths[j])) {
                char text[64];
                std::snprintf(text, sizeof text, kInternalErrorFormat, failure->result);
                std::string report = failure->report;
                while (!report.empty() && (report.back() == '\n' || report.back() == '\r'))
                    report.pop_back();
                return Error{std::string(text) + "\nencoding " + wave + " failed" +
                             (report.empty() ? "" : ": " + report)};
            }
            Progress(static_cast<int>(static_cast<double>(j) * 80.0 / static_cast<double>(n)));
        }
        return {};
    }

    Expected<std::uint64_t> EncodedLength(std::size_t k) {
        auto fd = OpenForReading(plan_.encodedPaths[k]);
        if (!fd)
            return TmpFileError(fd.error());
        auto size = FileSizeOf(fd->get(), plan_.encodedPaths[k]);
        if (!size)
            return TmpFileError(size.error());
        return *size;
    }

    Status WriteZeros(AtomicFileWriter& out, std::uint64_t count) {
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

    static std::uint64_t ZerosToMultiple(std::uint64_t count, std::uint64_t unit) {
        return (unit - count % unit) % unit;
    }

    // Copies exactly length bytes of encoded file k.
    Status CopyEncoded(AtomicFileWriter& out, std::size_t k, std::uint64_t length) {
        const std::string& path = plan_.encodedPaths[k];
        auto fd = OpenForReading(path);
        if (!fd)
            return TmpFileError(fd.error());
        auto size = FileSizeOf(fd->get(), path);
        if (!size)
            return TmpFileError(size.error());
        if (*size != length)
            return TmpFileError(Error{path + " changed during the run (" + std::to_string(length) +
                                      " bytes before, " + std::to_string(*size) +
                                      " now); run again"});
        std::vector<std::uint8_t>& buffer = copyBuffer_;
        buffer.resize(kCopyBufferSize);
        std::uint64_t left = length;
        while (left > 0) {
            std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            auto got = ReadFully(fd->get(), std::span(buffer.data(), piece), path);
            if (!got)
                return TmpFileError(got.error());
            if (*got != piece)
                return TmpFileError(Error{path + " ended early while it was copied; run again"});
            if (auto st = out.Write(std::span(buffer.data(), piece)); !st)
                return TmpFileError(st.error());
            written_ += piece;
            left -= piece;
        }
        return {};
    }

    Status WriteData(AtomicFileWriter& out, const VoiceDataLayout& layout,
                     const std::vector<VoiceFileFacts>& facts) {
        if (auto st = out.Write(MakeHeaderBlock(layout.header)); !st)
            return TmpFileError(st.error());
        if (auto st = out.Write(layout.table); !st)
            return TmpFileError(st.error());
        written_ = kHeaderBlockSize + layout.table.size();

        for (std::size_t k = 0; k < plan_.count; ++k) {
            if (stop_.stop_requested())
                return StoppedError();
            if (facts[k].encodedLength > 0) {
                if (auto st = CopyEncoded(out, k, facts[k].encodedLength); !st)
                    return st;
                if (plan_.nand) {
                    if (auto st = WriteZeros(out, ZerosToMultiple(written_, kNandSectorSize)); !st)
                        return st;
                }
            }
            Progress(100);
        }
        if (plan_.uart)
            return WriteZeros(out, ZerosToMultiple(written_, kUartPacketSize));
        if (!plan_.nand)
            return WriteZeros(out, ZerosToMultiple(written_, kUsbPacketSize));
        return {};
    }

    const VoiceRunSettings& settings_;
    const std::uint32_t start_;
    VoiceRunObserver& observer_;
    std::stop_token stop_;
    RunPlan plan_;
    std::uint64_t written_ = 0;
    std::vector<std::uint8_t> copyBuffer_;
    int shownPercent_ = -1;
};

}  // namespace

Expected<VoiceRunResult> GenerateVoiceData(const VoiceRunSettings& settings,
                                           std::uint32_t startAddress, VoiceRunObserver& observer,
                                           std::stop_token stop) {
    if (settings.WavePaths.empty())
        return Error{kNoWavFilesText};
    observer.OnVoiceRunOkButton(false);
    auto result = VoiceDataRun(settings, startAddress, observer, stop).Run();
    if (result)
        observer.OnVoiceRunFinished(result->fileCount);
    observer.OnVoiceRunOkButton(true);
    return result;
}

std::string VoiceRunFinishText(int fileCount, const std::string& outputFileName) {
    return "Finish up converting!!\n\n " + std::to_string(fileCount) +
           " file(s) has been converted to \"" + outputFileName + "\"";
}

}  // namespace tarvo
