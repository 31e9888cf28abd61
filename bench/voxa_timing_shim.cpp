// A codec library for voice_bench that stands between the voice data run and
// the real codec: loaded by the run in place of the codec, it loads the real
// one (named by VOICE_BENCH_REAL_CODEC) for as long as it is itself loaded,
// forwards each Encoder call and adds the call's wall time to the counter
// g_VoiceBenchEncoderSeconds that the benchmark program exports. So the
// benchmark can tell the time spent inside Encoder from the run's own time
// within one and the same run.
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>

namespace {

using EncoderFunction = int (*)(int, char**, int, void (*)(char*), int, void*);

struct RealCodec {
    RealCodec() {
        const char* path = std::getenv("VOICE_BENCH_REAL_CODEC");
        if (path == nullptr)
            return;
        library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr)
            encoder = reinterpret_cast<EncoderFunction>(::dlsym(library, "Encoder"));
    }
    ~RealCodec() {
        if (library != nullptr)
            ::dlclose(library);
    }
    RealCodec(const RealCodec&) = delete;
    RealCodec& operator=(const RealCodec&) = delete;

    void* library = nullptr;
    EncoderFunction encoder = nullptr;
};

RealCodec g_RealCodec;

}  // namespace

extern "C" __attribute__((visibility("default"))) int Encoder(int argc, char** argv, int scratch,
                                                              void (*report)(char*), int flags,
                                                              void* reserved) {
    if (g_RealCodec.encoder == nullptr)
        return -1;
    auto* counter = static_cast<double*>(::dlsym(RTLD_DEFAULT, "g_VoiceBenchEncoderSeconds"));
    const auto start = std::chrono::steady_clock::now();
    const int result = g_RealCodec.encoder(argc, argv, scratch, report, flags, reserved);
    if (counter != nullptr)
        *counter += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}
