/*
 * Holds opens of one file through fanotify permission events, and runs a callback before it
 * answers the first. The constructor starts the serving thread only once the file is marked, so a
 * failed setup leaves just a reason. The destructor joins that thread before closing the
 * descriptor it reads.
 */
#include "open_gate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velbrin::testing {

OpenGate::OpenGate(const std::string& path, std::function<void()> onFirstOpen)
    : onFirstOpen_(std::move(onFirstOpen)) {
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        unavailable_ = std::string("fanotify_init: ") + std::strerror(errno);
        return;
    }
    if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) {
        unavailable_ = std::string("fanotify_mark: ") + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return;
    }
    thread_ = std::thread([this] { Serve(); });
}

OpenGate::~OpenGate() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);  // lets through whatever still waits
}

void OpenGate::Serve() {
    alignas(fanotify_event_metadata) char buffer[4096];
    while (!stop_) {
        pollfd pfd{fd_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stop_ when no open arrives, so the destructor's
        // join can return.
        if (::poll(&pfd, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) continue;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            // The opener stays blocked until the answer below is written, so the callback's work
            // is finished before its open returns.
            if ((event->mask & FAN_OPEN_PERM) && !fired_) {
                onFirstOpen_();
                fired_ = true;
            }
            const fanotify_response allow{event->fd, FAN_ALLOW};
            (void)!::write(fd_, &allow, sizeof allow);
            if (event->fd >= 0) ::close(event->fd);
        }
    }
}

}  // namespace velbrin::testing
