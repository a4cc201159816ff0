/*
 * Reads /proc/meminfo and returns the MemAvailable value in bytes. AvailableMemoryBytes reads the
 * text, and ParseMemAvailable finds the line, checks the " kB" unit and multiplies by 1024.
 */
#include "platform/SystemMemory.h"

#include <QFile>

#include <charconv>
#include <limits>

std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo) {
    constexpr std::string_view kKey = "MemAvailable:";
    // A match preceded by anything but a newline is skipped, and the search resumes past it.
    std::size_t at = 0;
    // The key at the start of a line.
    while ((at = meminfo.find(kKey, at)) != std::string_view::npos && at != 0 &&
           meminfo[at - 1] != '\n')
        at += kKey.size();
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = meminfo.substr(at + kKey.size());
    rest = rest.substr(0, rest.find('\n'));
    // The padding after the key is skipped. For example, "MemAvailable:    8000 kB" gives 8000,
    // then 8192000.
    const std::size_t digits = rest.find_first_not_of(' ');
    if (digits == std::string_view::npos)
        return std::nullopt;
    rest.remove_prefix(digits);
    std::uint64_t kilobytes = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), kilobytes);
    // A value without digits, or one too large for 64 bits, gives nullopt.
    if (error != std::errc() || end == rest.data())
        return std::nullopt;
    // The kernel gives kB (KiB) and names the unit.
    if (std::string_view(end, static_cast<std::size_t>(rest.data() + rest.size() - end)) != " kB")
        return std::nullopt;
    // This refuses a count whose byte total would wrap around.
    if (kilobytes > std::numeric_limits<std::uint64_t>::max() / 1024)
        return std::nullopt;
    return kilobytes * 1024;
}

std::optional<std::uint64_t> AvailableMemoryBytes() {
    QFile file(QStringLiteral("/proc/meminfo"));
    // A proc file has no size: read it whole with readAll.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    return ParseMemAvailable(
        std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}
