// The host's disk filling up, for tests of what the simulated DOS makes of it.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

namespace dos_test {

// While it lives, this process writes no file past `bytes`: the host's disk
// full, as a write or truncate to a larger size then fails (EFBIG) or comes
// short, without the signal that would end the process.
class HostFileLimit {
public:
    explicit HostFileLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~HostFileLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    HostFileLimit(const HostFileLimit&) = delete;
    HostFileLimit& operator=(const HostFileLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

}  // namespace dos_test
