// A stand-in for the codec library in tests: Encoder writes bytes 44.. of its
// input, one quarter of what follows the 44-byte header, so a test chooses an
// encoded length by the size of the wave it makes. It refuses inputs whose
// chunk id at offset 36 is "FAIL", reports success without writing anything
// for "NOUT", takes 200 ms for "SLOW" (so a test can act during a run), and
// appends one line per call
// ("option<TAB>input<TAB>output<TAB>wave|raw") to the file named by
// FAKE_VOXA_LOG.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void Report(void (*report)(char*), const std::string& text) {
    if (report == nullptr)
        return;
    char* block = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(block, text.c_str(), text.size() + 1);
    report(block);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int Encoder(int argc, char** argv, int,
                                                              void (*report)(char*), int, void*) {
    if (argc < 4)
        return -1;
    const std::string input = argv[2];
    const std::string output = argv[3];
    if (const char* log = std::getenv("FAKE_VOXA_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            bool wave = input.size() >= 3 && input.compare(input.size() - 3, 3, "wav") == 0;
            std::fprintf(f, "%s\t%s\t%s\t%s\n", argv[1], input.c_str(), output.c_str(),
                         wave ? "wave" : "raw");
            std::fclose(f);
        }
    }
    FILE* in = std::fopen(input.c_str(), "rb");
    if (in == nullptr) {
        Report(report, input + " file not found to read.\n");
        return -1;
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    if (bytes.size() >= 40 && std::memcmp(bytes.data() + 36, "FAIL", 4) == 0) {
        Report(report, "fake codec refuses " + input + "\n");
        return -1;
    }
    if (bytes.size() >= 40 && std::memcmp(bytes.data() + 36, "NOUT", 4) == 0)
        return 0;
    if (bytes.size() >= 40 && std::memcmp(bytes.data() + 36, "SLOW", 4) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t length = bytes.size() > 44 ? (bytes.size() - 44) / 4 : 0;
    FILE* out = std::fopen(output.c_str(), "wb");
    if (out == nullptr) {
        Report(report, input + " file not found to read.\n");
        return -1;
    }
    if (length > 0)
        std::fwrite(bytes.data() + 44, 1, length, out);
    std::fclose(out);
    return 0;
}
