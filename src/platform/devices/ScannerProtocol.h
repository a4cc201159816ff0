#pragma once

#include "platform/com.h"

#include <cstdint>

// What the film scanner's bridge chip speaks, shared by the discovery code
// that asks and by the device backends that answer or pass the question on.

// The chip's vendor extension unit: the KS property set (and UVC unit GUID)
// that carries it.
inline constexpr GUID kScannerExtensionUnitSet = {
    0x1229A78C, 0x47B4, 0x4094, {0xB0, 0xCE, 0xDB, 0x07, 0x38, 0x6F, 0xB9, 0x38}};

// The identity query: the command goes to control 10, the answer is read
// back from control 11; the chip answers "REALSIL" and a zero byte. The
// reset value puts the command control back after a failed query.
inline constexpr ULONG kIdentityCommandControl = 10;
inline constexpr ULONG kIdentityAnswerControl = 11;
inline constexpr std::int64_t kIdentityCommand = 0x00000008000000D0;
inline constexpr std::int64_t kIdentityReset = 0xFF;
inline constexpr char kIdentityAnswer[8] = {'R', 'E', 'A', 'L', 'S', 'I', 'L', 0};

// The scanner's USB identity as it appears in a device path.
inline constexpr char kScannerUsbIdentifier[] = "vid_8888&pid_0001";
inline constexpr std::uint16_t kScannerUsbVendor = 0x8888;
inline constexpr std::uint16_t kScannerUsbProduct = 0x0001;
