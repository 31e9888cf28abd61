// A USB link for tests: the device is attached while `present` is set, and
// every descriptor handed out is one end of a fresh socket pair whose other
// end the test keeps, so it can talk to whoever opened a pipe and see when a
// descriptor was closed.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "update/usb_link.h"

namespace tarvo::testing {

class FakeUsbLink : public UsbLink {
  public:
    std::atomic<bool> present{false};
    std::atomic<bool> unloaded{false};

    int OpenDev() override {
        if (!present || unloaded)
            return -1;
        int fd = NewPair(devicePeers_);
        return fd;
    }

    int OpenFile(const char* pipe) override {
        std::lock_guard lock(mutex_);
        if (unloaded || failingPipes_.count(pipe))
            return -1;
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return -1;
        pipePeers_[pipe].emplace_back(ends[1]);
        return ends[0];
    }

    void Unload() override { unloaded = true; }

    void FailPipe(const std::string& pipe) {
        std::lock_guard lock(mutex_);
        failingPipes_.insert(pipe);
    }

    // How often the pipe was opened.
    std::size_t OpenCount(const std::string& pipe) {
        std::lock_guard lock(mutex_);
        auto it = pipePeers_.find(pipe);
        return it == pipePeers_.end() ? 0 : it->second.size();
    }

    // The far end of the pipe's latest opening (-1 when it was never opened).
    int PipePeer(const std::string& pipe) {
        std::lock_guard lock(mutex_);
        auto it = pipePeers_.find(pipe);
        return it == pipePeers_.end() || it->second.empty() ? -1 : it->second.back().get();
    }

    // The far ends of every device descriptor handed out by OpenDev.
    std::vector<int> DevicePeers() {
        std::lock_guard lock(mutex_);
        std::vector<int> fds;
        for (auto& fd : devicePeers_)
            fds.push_back(fd.get());
        return fds;
    }

  private:
    int NewPair(std::vector<UniqueFd>& peers) {
        std::lock_guard lock(mutex_);
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return -1;
        peers.emplace_back(ends[1]);
        return ends[0];
    }

    std::mutex mutex_;
    std::vector<UniqueFd> devicePeers_;
    std::map<std::string, std::vector<UniqueFd>> pipePeers_;
    std::set<std::string> failingPipes_;
};

// True when the far end of peer was closed (the peer reads end of file).
inline bool PeerClosed(int peer) {
    char byte;
    return ::recv(peer, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

}  // namespace tarvo::testing
