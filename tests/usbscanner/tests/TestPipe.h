#pragma once

// A pipe that stands in for an endpoint file in the tests: what the write end
// holds is what the host sent, a full pipe is a host that stopped reading,
// and a closed write end is a hang-up.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

struct TestPipe {
    int read = -1;
    int write = -1;

    TestPipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~TestPipe() {
        ::close(read);
        CloseWrite();
    }
    TestPipe(const TestPipe&) = delete;
    TestPipe& operator=(const TestPipe&) = delete;

    void CloseWrite() {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};
