/*
 * Runs a serial line through termios on a non-blocking descriptor. Open takes the device for
 * exclusive use, applies the settings, raises the modem lines and empties the queues before it
 * hands the object out. Since no read or write blocks, waiting is done with poll: WaitReadable
 * watches the line together with an eventfd that Wake writes to, and ReadQueued then fetches what
 * has arrived. Write waits for room itself, and WaitUntilSent covers the time until the driver's
 * queue is empty. A line that has vanished is reported as gone.
 */
#include "platform/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/clock.h"
#include "platform/file_io.h"

namespace tarvo {

namespace {

struct BaudEntry {
    std::uint32_t rate;
    speed_t code;
};

// termios takes the B constants rather than plain numbers. A rate missing here is refused by both
// IsSupportedBaudRate and Apply, as they share this table.
constexpr BaudEntry kBaudRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Leaves code untouched when it returns false, so callers must check the result first.
bool BaudCodeOf(std::uint32_t rate, speed_t& code) {
    for (const BaudEntry& entry : kBaudRates) {
        if (entry.rate == rate) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

tcflag_t DataBitsFlag(std::uint8_t bits) {
    switch (bits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        // Apply has refused anything outside 5 to 8 by now, so this is 8.
        default:
            return CS8;
    }
}

}  // namespace

bool IsSupportedBaudRate(std::uint32_t baudRate) {
    speed_t code;
    return BaudCodeOf(baudRate, code);
}

Expected<std::unique_ptr<SerialDevice>> SerialDevice::Open(const std::string& path,
                                                           const SerialSettings& settings) {
    // O_NOCTTY keeps the line from becoming the program's controlling terminal. O_NONBLOCK lets
    // the open return without a carrier and makes full or empty queues show up as EAGAIN, which
    // Write and ReadQueued handle.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return Error{"cannot open the serial port " + path + ": " + ErrnoText(errno) +
                     (errno == EACCES  ? " (is the user in the dialout group?)"
                      : errno == EBUSY ? " (another program uses it)"
                                       : "")};
    if (!::isatty(fd.get()))
        return Error{"cannot use " + path + " as a serial port: it is not a terminal device"};
    // Not shared: a second open by another program fails while we hold it.
    if (::ioctl(fd.get(), TIOCEXCL) != 0)
        return Error{"cannot take " + path + " for exclusive use: " + ErrnoText(errno)};
    // In semaphore mode each read takes one from the count, so one Wake can release several
    // waiters.
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
    if (!wake.valid()) {
        ::ioctl(fd.get(), TIOCNXCL);
        return Error{"cannot create the wake-up event for " + path + ": " + ErrnoText(errno)};
    }
    // The device now owns both descriptors, so if Apply fails its destructor gives up the
    // exclusive use.
    std::unique_ptr<SerialDevice> device(new SerialDevice(path, std::move(fd), std::move(wake)));
    if (Status st = device->Apply(settings); !st)
        return st.error();
    int dtr = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(device->fd_.get(), TIOCMBIS, &dtr);  // lines without modem control refuse it
    // Drops bytes that came in before the new settings applied.
    device->Purge();
    return device;
}

// The body runs before the members are destroyed, so the descriptor is still open for this call.
SerialDevice::~SerialDevice() {
    if (fd_.valid())
        ::ioctl(fd_.get(), TIOCNXCL);  // the next open of the line may be by anyone again
}

Error SerialDevice::Failure(const std::string& what, int error) const {
    // These codes are what a pulled-out adapter gives, so they get a plain text of their own.
    if (error == EIO || error == ENXIO || error == ENODEV)
        return Error{"the serial port " + path_ + " is gone (" + ErrnoText(error) + ")"};
    return Error{what + " " + path_ + ": " + ErrnoText(error)};
}

// The values are checked first and the changes collected in tio; the line itself changes only at
// tcsetattr, so an earlier failure leaves it as it was.
Status SerialDevice::Apply(const SerialSettings& settings) {
    speed_t code;
    if (!BaudCodeOf(settings.baudRate, code))
        return Error{"cannot set " + path_ + " to " + std::to_string(settings.baudRate) +
                     " baud: not a standard rate (use 57600 or 115200)"};
    if (settings.dataBits < 5 || settings.dataBits > 8)
        return Error{"cannot set " + path_ + " to " + std::to_string(settings.dataBits) +
                     " data bits (5 to 8)"};
    termios tio{};
    if (::tcgetattr(fd_.get(), &tio) != 0)
        return Failure("cannot read the line settings of", errno);
    ::cfmakeraw(&tio);
    // The size is a field of several bits, so it is cleared before the new value is added: CS7 on
    // top of CS8 would still read as CS8. For 7 data bits, even parity and two stop bits the
    // result has CS7, PARENB and CSTOPB.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= DataBitsFlag(settings.dataBits) | CLOCAL | CREAD;
    if (settings.parity != SerialParity::kNone) {
        tio.c_cflag |= PARENB;
        if (settings.parity == SerialParity::kOdd)
            tio.c_cflag |= PARODD;
        tio.c_iflag |= INPCK;
    }
    if (settings.stopBits == SerialStopBits::kTwo)
        tio.c_cflag |= CSTOPB;
    // cfmakeraw clears only IXON. With all three off, the bytes 0x11 and 0x13 pass as data instead
    // of pausing the line.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once with whatever is queued.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, code) != 0 || ::cfsetospeed(&tio, code) != 0)
        return Failure("cannot set the baud rate of", errno);
    if (::tcsetattr(fd_.get(), TCSANOW, &tio) != 0)
        return Failure("cannot apply the line settings to", errno);
    return Status::Ok();
}

Expected<std::size_t> SerialDevice::QueuedBytes() {
    int waiting = 0;
    if (::ioctl(fd_.get(), FIONREAD, &waiting) != 0)
        return Failure("cannot query the input queue of", errno);
    // A negative count would become a huge size_t, so it counts as 0.
    return static_cast<std::size_t>(waiting < 0 ? 0 : waiting);
}

Expected<std::size_t> SerialDevice::ReadQueued(std::span<std::uint8_t> buffer) {
    auto waiting = QueuedBytes();
    if (!waiting)
        return waiting.error();
    // With room for 64 bytes and 10 queued it asks for 10. Zero means an empty queue or an empty
    // buffer.
    const std::size_t want = std::min(buffer.size(), *waiting);
    if (want == 0) {
        // A line that has hung up queues nothing and never will again.
        pollfd entry{fd_.get(), POLLIN, 0};
        if (::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return Error{"the serial port " + path_ + " is gone (hang-up)"};
        return std::size_t{0};
    }
    for (;;) {
        ssize_t n = ::read(fd_.get(), buffer.data(), want);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == EINTR)
            continue;
        // Nothing to read after all is not an error; the caller gets 0 as for an empty queue.
        if (errno == EAGAIN)
            return std::size_t{0};
        return Failure("cannot read from", errno);
    }
}

// The limit is on time without progress, not on the whole write: at 1000 ms, a line that takes a
// few bytes every 900 ms never times out. Success means the driver has the bytes, not that they
// have been sent.
Status SerialDevice::Write(std::span<const std::uint8_t> data, unsigned stallTimeoutMs) {
    std::uint64_t lastProgress = TickCountMs();
    while (!data.empty()) {
        ssize_t n = ::write(fd_.get(), data.data(), data.size());
        if (n > 0) {
            data = data.subspan(static_cast<std::size_t>(n));
            lastProgress = TickCountMs();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return Failure("cannot write to", errno);
        const std::uint64_t waited = TickCountMs() - lastProgress;
        if (waited >= stallTimeoutMs)
            return Error{"the serial port " + path_ + " took no byte for " +
                         std::to_string(waited) + " ms"};
        pollfd entry{fd_.get(), POLLOUT, 0};
        // waited is below the limit here, so the subtraction cannot wrap: 1000 - 400 leaves 600
        // ms.
        int ready = ::poll(&entry, 1, static_cast<int>(stallTimeoutMs - waited));
        if (ready == 1 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return Error{"the serial port " + path_ + " is gone (hang-up)"};
    }
    return Status::Ok();
}

// A negative timeout waits without limit.
SerialDevice::WaitResult SerialDevice::WaitReadable(int timeoutMs) {
    const std::uint64_t start = TickCountMs();
    for (;;) {
        pollfd entries[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        int left = timeoutMs;
        if (timeoutMs >= 0) {
            // Worked out anew on each pass, so an interrupted poll does not restart the time: of
            // 500 ms with 120 gone, 380 are left. Once it is used up, poll looks one last time
            // without waiting.
            const std::uint64_t waited = TickCountMs() - start;
            left = waited >= static_cast<std::uint64_t>(timeoutMs)
                       ? 0
                       : timeoutMs - static_cast<int>(waited);
        }
        int ready = ::poll(entries, 2, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return WaitResult::kGone;
        // Checked before the line, so steady input cannot hold back a wake-up.
        if (entries[1].revents & POLLIN) {
            std::uint64_t count;
            (void)!::read(wake_.get(), &count, sizeof count);
            return WaitResult::kWoken;
        }
        if (entries[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Bytes that arrived before the hang-up can still be read.
            auto waiting = QueuedBytes();
            return waiting && *waiting > 0 ? WaitResult::kReadable : WaitResult::kGone;
        }
        if (entries[0].revents & POLLIN)
            return WaitResult::kReadable;
        if (ready == 0)
            return WaitResult::kTimedOut;
    }
}

// Lets that many waits end with kWoken. The count is kept, so a wake sent while nobody waits ends
// the next wait at once.
void SerialDevice::Wake(unsigned waiters) {
    const std::uint64_t count = waiters;
    (void)!::write(wake_.get(), &count, sizeof count);
}

// Asks for the queue length every millisecond, because tcdrain has no time limit. It returns
// nothing, so a caller cannot tell an empty queue from a timeout or a failed query.
void SerialDevice::WaitUntilSent(unsigned timeoutMs) {
    const std::uint64_t start = TickCountMs();
    for (;;) {
        int queued = 0;
        if (::ioctl(fd_.get(), TIOCOUTQ, &queued) != 0 || queued <= 0)
            return;
        if (TickCountMs() - start >= timeoutMs)
            return;
        SleepMs(1);
    }
}

// Discards both directions, including bytes that Write has handed over but that have not been sent
// yet; call WaitUntilSent first if they matter.
void SerialDevice::Purge() {
    ::tcflush(fd_.get(), TCIOFLUSH);
}

// Lowers DTR alone; RTS, raised with it in Open, is left as it is.
void SerialDevice::ClearDtr() {
    int dtr = TIOCM_DTR;
    ::ioctl(fd_.get(), TIOCMBIC, &dtr);
}

}  // namespace tarvo
