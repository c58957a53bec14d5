#pragma once
// Holds the opens of one file until a test has acted: with it, a file can vanish at an exact
// moment of a scan in another process, between its listing and its test.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace velbrin::testing {

class OpenGate {
public:
    // The first open of `path`, by any process, waits until onFirstOpen has run. Needs the
    // right to watch with fanotify (CAP_SYS_ADMIN); Unavailable() says why when it is missing.
    OpenGate(const std::string& path, std::function<void()> onFirstOpen);
    ~OpenGate();
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    // Empty when the gate works, else the reason it cannot.
    const std::string& Unavailable() const { return unavailable_; }
    bool Fired() const { return fired_; }

private:
    void Serve();

    int fd_ = -1;
    std::string unavailable_;
    std::function<void()> onFirstOpen_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

}  // namespace velbrin::testing
