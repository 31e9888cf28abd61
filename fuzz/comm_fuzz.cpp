// Drives CComm's receive path on a pseudo-terminal: the input's bytes go down
// the line in writes it splits as it likes, with pauses of the watcher in
// which the download's Read takes some of them. Every byte must come out
// once, in order: through the text sink (each line feed as carriage return
// and line feed, at most 80 received bytes per delivery, zero-terminated,
// whatever the sink returns) or through Read while the watcher is paused.
// One port is opened per process and used for every input.
//
// Input: [sink result][operations...], each operation a byte kind << 6 | n:
//   kind 0: the next n + 1 input bytes go down the line in one write
//   kind 1: the same, one write per byte
//   kind 2: wait until everything written has come out
//   kind 3: pause the watcher, Read up to n + 1 of the bytes on their way,
//           resume it
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "link/comm.h"

namespace {

using namespace tarvo;

// Longest wait for bytes on their way through the pseudo-terminal.
constexpr auto kDrainTimeout = std::chrono::seconds(5);
// Bytes of one input that go down the line; the rest is not used.
constexpr std::size_t kMostBytes = 16384;

class Line {
  public:
    Line() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        CHECK(master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 &&
              ::ptsname_r(master_, name, sizeof name) == 0);
        comm_.SetPortParams(1, 115200, 8, kOneStopBit, kNoParity);
        comm_.SetDevicePath(name);
        comm_.SetTextSink([this](const char* text, int length) { return Delivered(text, length); });
        CHECK(comm_.Open());
    }
    ~Line() {
        comm_.Close();
        ::close(master_);
    }

    void Start(int sinkResult) {
        std::lock_guard lock(mutex_);
        CHECK(received_.size() == written_.size());
        written_.clear();
        received_.clear();
        sinkResult_ = sinkResult;
    }

    void Send(std::span<const std::uint8_t> bytes) {
        {
            std::lock_guard lock(mutex_);
            written_.insert(written_.end(), bytes.begin(), bytes.end());
        }
        while (!bytes.empty()) {
            const ssize_t n = ::write(master_, bytes.data(), bytes.size());
            CHECK(n > 0 || (n < 0 && errno == EINTR));
            if (n > 0)
                bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
    }

    // Waits until every byte written has come out.
    void Drain() {
        std::unique_lock lock(mutex_);
        CHECK(changed_.wait_for(lock, kDrainTimeout,
                                [this] { return received_.size() == written_.size(); }));
    }

    // With the watcher paused, the download's Read takes up to most of the
    // bytes on their way (waiting briefly for the first when some are).
    void ReadWhilePaused(int most) {
        CHECK(comm_.PauseWatcher(5000));
        std::size_t onTheirWay;
        {
            std::lock_guard lock(mutex_);
            onTheirWay = written_.size() - received_.size();
        }
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(most));
        int got = comm_.Read(buffer.data(), most);
        if (got == 0 && onTheirWay > 0) {
            comm_.WaitForInput(100);
            got = comm_.Read(buffer.data(), most);
        }
        CHECK(got >= 0 && got <= most && static_cast<std::size_t>(got) <= onTheirWay);
        Received(std::span(buffer.data(), static_cast<std::size_t>(got)));
        comm_.ResumeWatcher();
    }

  private:
    int Delivered(const char* text, int length) {
        CHECK(length >= 1 && length <= kCommTextSize && text[length - 1] == '\0');
        // Undo the line feeds' carriage returns: each line feed follows one.
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i + 1 < length; ++i) {
            const auto byte = static_cast<std::uint8_t>(text[i]);
            if (byte == '\n') {
                CHECK(!bytes.empty() && bytes.back() == '\r');
                bytes.pop_back();
            }
            bytes.push_back(byte);
        }
        CHECK(!bytes.empty() && bytes.size() <= static_cast<std::size_t>(kWatchReadSize));
        return Received(bytes);
    }

    // Takes bytes that came out of the line: they must be the next ones written.
    int Received(std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        const std::size_t at = received_.size();
        CHECK(at + bytes.size() <= written_.size());
        CHECK(std::equal(bytes.begin(), bytes.end(),
                         written_.begin() + static_cast<std::ptrdiff_t>(at)));
        received_.insert(received_.end(), bytes.begin(), bytes.end());
        changed_.notify_all();
        return sinkResult_;
    }

    int master_ = -1;
    CComm comm_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint8_t> written_;
    std::vector<std::uint8_t> received_;
    int sinkResult_ = 0;
};

Line& TheLine() {
    static Line line;
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    Line& line = TheLine();
    line.Start(static_cast<std::int8_t>(data[0]));
    std::span<const std::uint8_t> ops(data + 1, size - 1);
    std::size_t sent = 0;
    while (!ops.empty()) {
        const unsigned n = ops[0] & 0x3F;
        const unsigned kind = ops[0] >> 6;
        ops = ops.subspan(1);
        if (kind <= 1) {
            const std::size_t count = std::min<std::size_t>({n + 1, ops.size(), kMostBytes - sent});
            const auto bytes = ops.first(count);
            ops = ops.subspan(count);
            sent += count;
            if (kind == 0) {
                line.Send(bytes);
            } else {
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    line.Send(bytes.subspan(i, 1));
            }
        } else if (kind == 2) {
            line.Drain();
        } else {
            line.ReadWhilePaused(static_cast<int>(n + 1));
        }
    }
    line.Drain();
    return 0;
}
