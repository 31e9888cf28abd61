/*
 * Runs a serial port that a watcher thread and the calling threads share. Open starts
 * CommWatchThread, which waits for input, fetches it with Read and passes it to the sink through
 * Deliver. Close clears connected_, wakes the thread and joins it. mutex_ guards the connection
 * state and the pause flags, and it is not held while the watcher waits for input or the sink
 * runs. Another thread should read only after PauseWatcher returned true, because Read and Deliver
 * share lastReadCount_ without the lock.
 */
#include "link/comm.h"

#include <chrono>

#include "platform/serial_ports.h"

namespace tarvo {

// Close joins the watcher; destroying a std::thread that is still joinable would end the program.
CComm::~CComm() {
    Close();
}

void CComm::SetPortParams(std::uint8_t portNumber, std::uint32_t baudRate, std::uint8_t byteSize,
                          std::uint8_t stopBits, std::uint8_t parity) {
    std::lock_guard lock(mutex_);
    portNumber_ = portNumber;
    baudRate_ = baudRate;
    byteSize_ = byteSize;
    stopBits_ = stopBits;
    parity_ = parity;
}

void CComm::SetTextSink(TextSink sink) {
    std::lock_guard lock(mutex_);
    notifySink_ = std::move(sink);
}

// Takes no lock, because Open and ApplySettings call it with mutex_ held and that mutex is not
// recursive. The parity code is cast unchanged, so it must match a SerialParity value; a stop-bit
// code other than kTwoStopBits gives one stop bit.
SerialSettings CComm::Settings() const {
    SerialSettings settings;
    settings.baudRate = baudRate_;
    settings.dataBits = byteSize_;
    settings.parity = static_cast<SerialParity>(parity_);
    settings.stopBits = stopBits_ == kTwoStopBits ? SerialStopBits::kTwo : SerialStopBits::kOne;
    return settings;
}

// Must not be called with mutex_ held, which is why locked sections write lastError_ directly.
void CComm::Fail(std::string error) {
    std::lock_guard lock(mutex_);
    lastError_ = std::move(error);
}

// The returned copy keeps the device alive for the caller even if Close empties handle_ meanwhile.
std::shared_ptr<SerialDevice> CComm::Device() const {
    std::lock_guard lock(mutex_);
    return handle_;
}

bool CComm::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

std::string CComm::devicePath() const {
    std::lock_guard lock(mutex_);
    return openedPath_;
}

std::string CComm::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

bool CComm::Open() {
    std::string path;
    SerialSettings settings;
    {
        std::lock_guard lock(mutex_);
        // After a hang-up the watcher has ended, but connected_ stays true, so Close must come
        // before the next Open.
        if (connected_ || watcher_.joinable()) {
            lastError_ = "the serial port " + openedPath_ + " is already open";
            return false;
        }
        path = devicePath_;
        settings = Settings();
    }
    if (path.empty()) {
        std::optional<std::string> device = SerialPortDevice(portNumber_);
        if (!device) {
            Fail("there is no serial port COM" + std::to_string(portNumber_) +
                 " (see tarvo-cli ports; a device path can be given instead)");
            return false;
        }
        path = *device;
    }
    auto device = SerialDevice::Open(path, settings);
    std::lock_guard lock(mutex_);
    openedPath_ = path;
    if (!device) {
        lastError_ = device.error().message;
        return false;
    }
    handle_ = std::move(*device);
    connected_ = true;
    textLength_ = 0;
    pauseRequested_ = false;
    watcherPaused_ = false;
    watcherEnded_ = false;
    lastError_.clear();
    // The flags must be set before the thread starts. The lock is held until Open returns, so the
    // watcher first sees a complete connection.
    watcher_ = std::thread(CommWatchThread, this);
    return true;
}

bool CComm::ApplySettings() {
    std::shared_ptr<SerialDevice> device = Device();
    if (!device)
        return false;
    std::lock_guard lock(mutex_);
    if (Status st = device->Apply(Settings()); !st) {
        lastError_ = st.error().message;
        return false;
    }
    return true;
}

int CComm::Read(std::uint8_t* buffer, int max) {
    std::shared_ptr<SerialDevice> device = Device();
    // A negative count would become a huge size in the cast below. The caller gets -1 for this, a
    // closed port or a read error, and 0 when nothing is queued.
    if (!device || max < 0)
        return -1;
    auto got = device->ReadQueued(std::span(buffer, static_cast<std::size_t>(max)));
    if (!got) {
        Fail(got.error().message);
        return -1;
    }
    // Deliver takes its byte count from here, so it must follow the read it belongs to.
    lastReadCount_ = static_cast<int>(*got);
    return lastReadCount_;
}

bool CComm::Write(const std::uint8_t* data, int count) {
    std::shared_ptr<SerialDevice> device = Device();
    if (!device || count < 0)
        return false;
    if (Status st = device->Write(std::span(data, static_cast<std::size_t>(count))); !st) {
        Fail(st.error().message);
        return false;
    }
    return true;
}

void CComm::WaitForInput(unsigned ms) {
    if (std::shared_ptr<SerialDevice> device = Device())
        device->WaitReadable(static_cast<int>(ms));
}

void CComm::WaitUntilSent(unsigned ms) {
    if (std::shared_ptr<SerialDevice> device = Device())
        device->WaitUntilSent(ms);
}

bool CComm::Close(const std::function<void()>& whileWaiting) {
    std::shared_ptr<SerialDevice> device;
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
        device = std::move(handle_);
        // Reaches a watcher parked in a pause, which waits on this condition and not on the
        // device.
        watchChanged_.notify_all();
    }
    // One wake-up for the watcher and one for a download waiting for input.
    if (device)
        device->Wake(2);
    // A sink may call Close on the watcher thread itself, and a thread cannot join itself.
    if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) {
        if (whileWaiting) {
            std::unique_lock lock(mutex_);
            while (!watcherEnded_) {
                // The callback runs without the lock so that it, and the sink it may be serving,
                // can call members that take the lock. It runs again after at most about 10 ms of
                // waiting, until the watcher has ended.
                lock.unlock();
                whileWaiting();
                lock.lock();
                watchChanged_.wait_for(lock, std::chrono::milliseconds(10),
                                       [this] { return watcherEnded_; });
            }
        }
        watcher_.join();
    }
    // A second Close finds handle_ already empty and skips this.
    if (device) {
        device->ClearDtr();
        device->Purge();
    }
    // The device closes when a download that still holds it lets go.
    return true;
}

bool CComm::PauseWatcher(unsigned timeoutMs) {
    std::unique_lock lock(mutex_);
    if (watcherEnded_ || !connected_)
        return true;
    // The request stays set even when the wait times out, so ResumeWatcher is needed after a false
    // result too.
    pauseRequested_ = true;
    std::shared_ptr<SerialDevice> device = handle_;
    lock.unlock();
    device->Wake();
    lock.lock();
    return watchChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return watcherPaused_ || watcherEnded_ || !connected_;
    });
}

void CComm::ResumeWatcher() {
    std::lock_guard lock(mutex_);
    pauseRequested_ = false;
    watchChanged_.notify_all();
}

// Expands the last read into text_: the three bytes "A\nB" become A, CR, LF, B and the terminator,
// a length of 5.
int CComm::Deliver(const std::uint8_t* received) {
    for (int i = 0; i < lastReadCount_; ++i) {
        if (received[i] == '\n')
            text_[textLength_++] = '\r';
        text_[textLength_++] = static_cast<char>(received[i]);
    }
    text_[textLength_++] = '\0';
    TextSink sink;
    {
        std::lock_guard lock(mutex_);
        // The sink is copied and then called without the lock. It may block, and holding the lock
        // would stop Close from getting in.
        sink = notifySink_;
    }
    const int result = sink ? sink(text_, textLength_) : 0;
    textLength_ = 0;
    return result;
}

void CommWatchThread(CComm* port) {
    for (;;) {
        std::shared_ptr<SerialDevice> device;
        {
            std::unique_lock lock(port->mutex_);
            if (port->pauseRequested_ && port->connected_) {
                // Confirm that reading has stopped; the download has the line now.
                port->watcherPaused_ = true;
                port->watchChanged_.notify_all();
                // If a new pause comes before the thread has woken from a resume, the condition is
                // false again and the thread stays parked.
                port->watchChanged_.wait(
                    lock, [port] { return !port->pauseRequested_ || !port->connected_; });
                port->watcherPaused_ = false;
            }
            if (!port->connected_)
                break;
            device = port->handle_;
        }
        // The flags are not looked at during this wait, so Close and PauseWatcher call Wake after
        // changing them.
        const SerialDevice::WaitResult woke = device->WaitReadable(-1);
        if (woke == SerialDevice::WaitResult::kGone) {
            port->Fail("the serial port " + device->path() + " is gone (hang-up)");
            break;  // nothing more will arrive; Close ends the connection
        }
        if (woke != SerialDevice::WaitResult::kReadable)
            continue;
        bool gone = false;
        // Empties the queue in reads of at most kWatchReadSize: 200 waiting bytes give 80, 80 and
        // 40. The flags are checked before each read, so a pause takes effect between two
        // deliveries.
        for (;;) {
            {
                std::lock_guard lock(port->mutex_);
                if (port->pauseRequested_ || !port->connected_)
                    break;
            }
            std::uint8_t buffer[kWatchReadSize] = {};
            const int got = port->Read(buffer, kWatchReadSize);
            // Read also gives -1 once Close has emptied handle_, so both a lost line and a closed
            // port end the thread.
            gone = got < 0;
            if (got <= 0)
                break;
            port->Deliver(buffer);
        }
        if (gone)
            break;
    }
    // Comes last on every way out of the loop, because Close and PauseWatcher take this flag as
    // proof that the watcher reads no more.
    std::lock_guard lock(port->mutex_);
    port->watcherEnded_ = true;
    port->watchChanged_.notify_all();
}

}  // namespace tarvo
