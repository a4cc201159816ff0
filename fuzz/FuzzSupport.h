#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Shared by the fuzz targets: reading an input front to back, a check that
// stops the run with a message, and the Qt set-up some targets need.

// Reads a fuzz input front to back; past its end every read gives zeros, so
// a short input is just as valid as a long one.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Left() const { return size_ - offset_; }
    std::uint8_t U8() { return offset_ < size_ ? data_[offset_++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
    std::uint32_t U32() { return U16() | (static_cast<std::uint32_t>(U16()) << 16); }
    // Up to `count` bytes, fewer at the end.
    std::vector<std::uint8_t> Bytes(std::size_t count) {
        const std::size_t n = count < Left() ? count : Left();
        std::vector<std::uint8_t> bytes(data_ + offset_, data_ + offset_ + n);
        offset_ += n;
        return bytes;
    }
    std::vector<std::uint8_t> Rest() { return Bytes(Left()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// A broken promise of the code under test: a finding, like a crash.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);    \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

// Every target starts with a QCoreApplication for the whole run (image
// plugins, settings) and Qt's own messages kept quiet, which would only slow
// the fuzzer down (FuzzSupport.cpp).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
