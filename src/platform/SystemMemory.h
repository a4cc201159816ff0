#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// How much memory the system can still give the program.

// The memory available to start new work without swapping: MemAvailable of
// /proc/meminfo, in bytes. nullopt when the system does not say (no /proc,
// or a kernel before 3.14).
std::optional<std::uint64_t> AvailableMemoryBytes();

// The MemAvailable line of a /proc/meminfo text, in bytes; nullopt when the
// text has no readable one.
std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo);
