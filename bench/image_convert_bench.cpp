// How fast bitmaps become converted images and an image data file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/image/converted_image.h"
#include "tools/image/image_convert_run.h"

namespace tarvo {
namespace {

// A 255 x 255 picture: flat (long runs) or noisy (a run per pixel).
DecodedBitmap Picture(bool noisy) {
    DecodedBitmap bitmap{255, 255, {}};
    std::uint32_t state = 12345;
    for (int i = 0; i < 255 * 255; ++i) {
        state = state * 1103515245u + 12345u;
        bitmap.pixels.push_back(noisy ? state >> 8 : 0x336699u + (i / 4096) * 0x080808u);
    }
    return bitmap;
}

void BM_EncodeConvertedImage(benchmark::State& state) {
    const DecodedBitmap bitmap = Picture(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeConvertedImage(bitmap));
    state.SetItemsProcessed(state.iterations() * 255 * 255);
}
BENCHMARK(BM_EncodeConvertedImage)->Arg(0)->Arg(1)->ArgName("noisy");

void BM_DecodeConvertedImage(benchmark::State& state) {
    const auto file = EncodeConvertedImage(Picture(state.range(0) != 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeConvertedImage(file, "bench.bin"));
    state.SetItemsProcessed(state.iterations() * 255 * 255);
}
BENCHMARK(BM_DecodeConvertedImage)->Arg(0)->Arg(1)->ArgName("noisy");

// A whole run without preview: 50 noisy 255 x 255 pictures (about 9.7 MB of
// converted images) into one image data file, in a fresh temporary folder.
void BM_ImageConvertRun(benchmark::State& state) {
    std::string folder = (std::filesystem::temp_directory_path() / "tarvo-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const DecodedBitmap picture = Picture(true);
    ImageConvertSettings settings;
    for (int k = 0; k < 50; ++k)
        settings.bitmapPaths.push_back(folder + "/p" + std::to_string(k) + ".bmp");
    settings.outputFileName = folder + "/Image.hdr";
    auto decoder = [&picture](const std::string&) -> Expected<DecodedBitmap> { return picture; };
    for (auto _ : state) {
        auto result = ImageConvertThread(settings, decoder);
        if (!result)
            state.SkipWithError(result.error().message.c_str());
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_ImageConvertRun)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvo

BENCHMARK_MAIN();
