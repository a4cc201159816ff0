/*
 * Starts the emulated scanner program as a child process, waits until its USB video capture node
 * appears in sysfs with udev's entry written, and keeps that node and the device path the backend
 * would give it. Plug, Unplug, StartUnplug, PressButton and the destructor share the child's pid,
 * which is set to -1 once the child has been reaped. Unplug ends the child with SIGTERM, or
 * SIGKILL if it does not stop in time, then waits for the node to disappear. The child writes one
 * line per request to a record file; every reader rereads that file whole and parses each line
 * into a DeviceRequest.
 */
#include "EmulatedScanner.h"

#include "platform/devices/v4l2/V4l2Backend.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A missing or unreadable file gives an empty string, which the callers treat as a non-match.
std::string ReadLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The text is parsed as hex without needing a 0x prefix; text that does not parse gives 0.
std::uint16_t HexFile(const fs::path& path) {
    return static_cast<std::uint16_t>(std::strtoul(ReadLine(path).c_str(), nullptr, 16));
}

// Runs the UI thread's events while waiting, so that the window under test
// keeps following the device.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The condition is checked before the deadline, so one that already holds returns true even
    // with a zero timeout.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // The event loop runs only when a Qt application exists, so plain gtest runs without one
        // still wait correctly.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// A leading word that starts with a digit is the timestamp; otherwise the first word is the kind.
// Words without '=' and unknown keys are skipped. Plain numbers are parsed with base 0, so
// "sel=0x0F" gives 15, but list values use base 10.
DeviceRequest ParseRequest(const std::string& line) {
    DeviceRequest request;
    request.line = line;
    std::istringstream words(line);
    std::string word;
    // "<milliseconds since start> KIND key=value ..."
    words >> word;
    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
        request.milliseconds = std::strtoll(word.c_str(), nullptr, 10);
        words >> word;
    }
    request.kind = word;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = word.substr(0, equals);
        const char* value = word.c_str() + equals + 1;
        const long long number = std::strtoll(value, nullptr, 0);
        if (key == "unit")
            request.unit = int(number);
        else if (key == "sel")
            request.selector = int(number);
        else if (key == "value") {
            // "v" or, for pan/tilt, "pan,tilt"
            std::istringstream fields(value);
            std::string field;
            // Example: "value=128,64" gives values {128, 64} and value 128; an empty value leaves
            // values empty and value 0.
            while (std::getline(fields, field, ','))
                request.values.push_back(std::strtoll(field.c_str(), nullptr, 10));
            request.value = request.values.empty() ? 0 : request.values.front();
        } else if (key == "size") {
            // Example: "size=1280x960" gives width 1280 and height 960; without the 'x' the height
            // is left as it was.
            char* end = nullptr;
            request.width = int(std::strtol(value, &end, 10));
            if (end && *end == 'x')
                request.height = int(std::strtol(end + 1, nullptr, 10));
        }
        else if (key == "format")
            request.format = int(number);
        else if (key == "frame")
            request.frame = int(number);
    }
    return request;
}

} // namespace

bool InUsbTestMachine() {
    // Both the gadget filesystem and the dummy USB controller driver must be present for a device
    // to be emulated.
    return fs::exists("/dev/gadget") && fs::exists("/sys/bus/platform/drivers/dummy_udc");
}

std::optional<CaptureNode> FindCaptureNode() {
    std::error_code error;
    // A missing video4linux class gives an error instead of an exception, so the loop is empty and
    // nullopt is returned.
    for (const auto& entry : fs::directory_iterator("/sys/class/video4linux", error)) {
        const fs::path node = entry.path();
        // Only nodes with index 0 are considered, so a device's other nodes are skipped.
        if (ReadLine(node / "index") != "0")
            continue;
        // video4linux/videoN -> the interface -> the USB device.
        const fs::path usb = fs::canonical(node / "device" / "..", error);
        // Only nodes whose parent has idVendor, i.e. USB devices, qualify; a failed resolve, as
        // during an unplug, skips the node.
        if (error || !fs::exists(usb / "idVendor"))
            continue;
        const std::string dev = ReadLine(node / "dev"); // "81:0"
        // udev is done with the node once its database entry is there.
        if (!fs::exists("/run/udev/data/c" + dev))
            continue;
        // The device may go between one look and the next (an unplug).
        const std::string sysPath = fs::canonical(node, error).string();
        if (error || sysPath.size() < std::strlen("/sys"))
            continue;
        CaptureNode found;
        // devpath is the sysfs path with "/sys" removed, matching the form udev uses; the node is
        // returned only once its /dev file exists.
        found.devnode = "/dev/" + node.filename().string();
        found.devpath = sysPath.substr(std::strlen("/sys"));
        found.vendor = HexFile(usb / "idVendor");
        found.product = HexFile(usb / "idProduct");
        if (fs::exists(found.devnode))
            return found;
    }
    return std::nullopt;
}

std::unique_ptr<EmulatedScanner> EmulatedScanner::Plug(const QStringList& arguments,
                                                       std::chrono::milliseconds timeout) {
    const char* program = std::getenv("QUILLET_USB_SCANNER");
    if (!program || !*program) {
        std::fprintf(stderr, "QUILLET_USB_SCANNER does not name the emulated scanner\n");
        return nullptr;
    }
    // With a capture node already present, the wait below could find that node instead of the new
    // one, so Plug refuses to start.
    if (FindCaptureNode()) {
        std::fprintf(stderr, "a video device is plugged in already\n");
        return nullptr;
    }
    // The counter gives each Plug in this process its own directory, so records from successive
    // plugs do not mix.
    static std::atomic<int> serial{0};
    std::unique_ptr<EmulatedScanner> scanner(new EmulatedScanner);
    // In the machine's scratch share when there is one, so that the record
    // outlives the machine for whoever reads a failure.
    const std::string base = access("/scratch", W_OK) == 0 ? "/scratch" : "/tmp";
    const std::string stem = base + "/usbscanner-" + std::to_string(getpid()) + "-" +
                             std::to_string(serial++);
    std::error_code ignored;
    fs::create_directories(stem, ignored);
    scanner->recordPath_ = stem + "/record.log";
    scanner->logPath_ = stem + "/output.log";

    std::vector<std::string> words{program};
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    words.push_back("--record");
    words.push_back(stem);
    // Not beside the record: QEMU's 9p share refuses to open a FIFO. The
    // tests press the button by signal; the FIFO is only made.
    words.push_back("--control");
    // The FIFO name reuses the stem's last part, so each plug's FIFO is distinct.
    words.push_back("/tmp/" + fs::path(stem).filename().string() + ".control");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout is opened onto the log first and then duplicated onto stderr, so both streams land in
    // the same file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, scanner->logPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns the error number itself rather than setting errno, which is why strerror
    // takes error.
    const int error = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", program, std::strerror(error));
        return nullptr;
    }
    scanner->pid_ = pid;
    if (!scanner->WaitForNode(timeout)) {
        std::fprintf(stderr, "the emulated scanner gave no capture node:\n%s\n",
                     scanner->Log().c_str());
        // Unplug ends a child that is still running, so a failed Plug leaves no process behind.
        scanner->Unplug();
        return nullptr;
    }
    return scanner;
}

bool EmulatedScanner::WaitForNode(std::chrono::milliseconds timeout) {
    std::optional<CaptureNode> node;
    const bool found = WaitFor(
        [&] {
            int status = 0;
            // A child that exits early ends the wait: pid_ is cleared so nothing signals or reaps
            // it again, and because node stays empty the method returns false.
            if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1; // ended before the device came up
                return true;
            }
            node = FindCaptureNode();
            return node.has_value();
        },
        timeout);
    if (!found || !node)
        return false;
    videoNode_ = node->devnode;
    // The device path is built by the backend from the same vendor, product and devpath, so it can
    // be compared with what discovery reports.
    devicePath_ = V4l2Backend::DevicePathOf(node->vendor, node->product, node->devpath);
    return true;
}

EmulatedScanner::~EmulatedScanner() {
    if (pid_ > 0)
        Unplug();
}

// With no child running, only the wait for the node to vanish remains. The result is false if the
// child needed SIGKILL or the node outlives the timeout.
bool EmulatedScanner::Unplug(std::chrono::milliseconds timeout) {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const bool ended = WaitFor(
            [&] {
                int status = 0;
                return waitpid(pid_, &status, WNOHANG) == pid_;
            },
            timeout);
        if (!ended) {
            std::fprintf(stderr, "the emulated scanner did not end on SIGTERM\n");
            kill(pid_, SIGKILL);
            // The blocking waitpid reaps the killed child, so no zombie remains.
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return false;
        }
        pid_ = -1;
    }
    return WaitFor([] { return !FindCaptureNode().has_value(); }, timeout);
}

// Only signals, without waiting; pid_ stays set, so a later Unplug or the destructor still reaps
// the child.
void EmulatedScanner::StartUnplug() {
    if (pid_ > 0)
        kill(pid_, SIGTERM);
}

// False when no child is running or the signal cannot be delivered.
bool EmulatedScanner::PressButton() {
    return pid_ > 0 && kill(pid_, SIGUSR2) == 0;
}

// The whole file is reread on every call, so new lines from the running child appear; empty lines
// are skipped and a missing file gives no requests.
std::vector<DeviceRequest> EmulatedScanner::ReadRecord() const {
    std::vector<DeviceRequest> requests;
    std::ifstream in(recordPath_);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            requests.push_back(ParseRequest(line));
    return requests;
}

std::vector<DeviceRequest> EmulatedScanner::Requests() const {
    return ReadRecord();
}

// from is a count of requests already seen; a value at or past the end gives an empty list.
std::vector<DeviceRequest> EmulatedScanner::RequestsSince(std::size_t from) const {
    std::vector<DeviceRequest> all = ReadRecord();
    if (from >= all.size())
        return {};
    return {all.begin() + std::ptrdiff_t(from), all.end()};
}

// Polls until a request at or after index from matches, returning the first such one, or nullopt
// on timeout.
std::optional<DeviceRequest> EmulatedScanner::WaitForRequest(
    std::size_t from, const std::function<bool(const DeviceRequest&)>& match,
    std::chrono::milliseconds timeout) const {
    std::optional<DeviceRequest> found;
    WaitFor(
        [&] {
            for (const DeviceRequest& request : RequestsSince(from))
                if (match(request)) {
                    found = request;
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

std::string EmulatedScanner::Log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    // (Inserting an empty stream buffer would fail the whole stream.)
    text << std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The last requests, without the frames, say where the device stood.
    std::vector<std::string> lines;
    // Frame lines are left out so that streaming does not push the control requests out of the
    // tail.
    for (const DeviceRequest& r : ReadRecord())
        if (r.kind != "frame")
            lines.push_back(r.line);
    text << "record " << recordPath_ << ", last lines:\n";
    // Only the last 25 lines are kept: with 40 lines the loop starts at index 15.
    for (std::size_t i = lines.size() > 25 ? lines.size() - 25 : 0; i < lines.size(); ++i)
        text << "  " << lines[i] << "\n";
    return text.str();
}
