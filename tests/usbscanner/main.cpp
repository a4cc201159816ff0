// quillet-usbscanner: the film scanner (or another USB video device made
// from its description) on gadgetfs, for the uvcvideo driver to bind to.
// Stopping the program unplugs the device; starting it again plugs it in.

#include "Descriptors.h"
#include "DeviceDescription.h"
#include "GadgetDevice.h"
#include "Record.h"
#include "UvcFunction.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The process ends only when its last thread has left the kernel, and that
// thread also tears down the address space. A thread at idle priority, such
// as the one drawing frames ahead, gets no CPU while the machine is busy: the
// process (and, before the device was unplugged explicitly, the device) then
// stayed for up to a minute. So every thread runs at the normal priority
// from here on.
void LeaveIdlePriority() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return;
    sched_param normal{};
    while (dirent* entry = ::readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (tid > 0 && ::sched_getscheduler(tid) == SCHED_IDLE)
            ::sched_setscheduler(tid, SCHED_OTHER, &normal);
    }
    ::closedir(tasks);
}

const char kUsage[] = R"(usage: quillet-usbscanner [options]
  --profile NAME[,NAME...]  start from the scanner and apply these variations:
%1
  --description FILE        then apply a JSON description (see tests/usbscanner/README.md)
  --record DIR              write DIR/record.log (what the device was told and did)
                            and make the control FIFO DIR/control
  --control PATH            the control FIFO elsewhere: lines "button", "press",
                            "release", "unplug"
  --gadget DIR              where gadgetfs is mounted (/dev/gadget)
  --controller NAME         the controller's file in it (dummy_udc)
  --no-realtime             leave the control endpoint's thread at normal priority
  --dump-descriptors FILE   write the device and configuration descriptors as the
                            host's sysfs shows them, and exit
  --verbose                 the record on standard error too
SIGUSR2 presses the button; SIGTERM or SIGINT unplugs and ends.
)";

struct Options {
    QStringList profiles;
    QString description;
    std::string recordDir;
    std::string control;
    GadgetOptions gadget;
    std::string dump;
    bool verbose = false;
};

bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--profile" && value(&v))
            o->profiles << QString::fromStdString(v).split(QLatin1Char(','));
        else if (a == "--description" && value(&v))
            o->description = QString::fromStdString(v);
        else if (a == "--record" && value(&v))
            o->recordDir = v;
        else if (a == "--control" && value(&v))
            o->control = v;
        else if (a == "--gadget" && value(&v))
            o->gadget.gadgetDir = v;
        else if (a == "--controller" && value(&v))
            o->gadget.controller = v;
        else if (a == "--no-realtime")
            o->gadget.realtime = false;
        else if (a == "--dump-descriptors" && value(&v))
            o->dump = v;
        else if (a == "--verbose")
            o->verbose = true;
        else
            return false;
    }
    return true;
}

// The control FIFO: one command a line. Opened read-write so that it never
// reads end-of-file between writers.
void ControlFifo(const std::string& path, GadgetDevice& device, Record& record) {
    if (::mkfifo(path.c_str(), 0666) != 0 && errno != EEXIST) {
        record.Line("cannot make the control FIFO " + path + ": " + std::strerror(errno));
        return;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        record.Line("cannot open the control FIFO " + path + ": " + std::strerror(errno));
        return;
    }
    std::thread([fd, &device, &record] {
        std::string pending;
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string command = pending.substr(0, end);
                pending.erase(0, end + 1);
                record.Line("command " + command);
                if (command == "button")
                    device.Button(true, true);
                else if (command == "press")
                    device.Button(true, false);
                else if (command == "release")
                    device.Button(false, true);
                else if (command == "unplug")
                    ::kill(::getpid(), SIGTERM);
                else
                    record.Line("unknown command " + command);
            }
        }
    }).detach();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, &options)) {
        std::fputs(QString::fromLatin1(kUsage).arg(ProfileHelp()).toLocal8Bit().constData(),
                   stderr);
        return 2;
    }

    DeviceDescription description = ScannerDescription();
    for (const QString& profile : options.profiles) {
        if (!ApplyProfile(profile, &description)) {
            std::cerr << "unknown profile " << profile.toStdString() << "\n"
                      << ProfileHelp().toStdString() << "\n";
            return 2;
        }
    }
    if (!options.description.isEmpty()) {
        QFile file(options.description);
        QString error;
        if (!file.open(QIODevice::ReadOnly) || !ApplyJson(file.readAll(), &description, &error)) {
            std::cerr << options.description.toStdString() << ": "
                      << (error.isEmpty() ? file.errorString() : error).toStdString() << "\n";
            return 2;
        }
    }

    std::string tooLong;
    if (!FitsGadgetfs(description, &tooLong)) {
        std::cerr << tooLong << "\n";
        return 2;
    }

    if (!options.dump.empty()) {
        const auto bytes = HostView(description);
        QFile out(QString::fromStdString(options.dump));
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
            std::cerr << options.dump << ": " << out.errorString().toStdString() << "\n";
            return 1;
        }
        return 0;
    }

    // The signals the main thread waits for stay blocked everywhere; the one
    // that interrupts endpoint I/O gets its handler.
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGTERM);
    sigaddset(&waited, SIGINT);
    sigaddset(&waited, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &waited, nullptr);
    InstallInterruptSignal();

    std::string recordPath;
    if (!options.recordDir.empty()) {
        ::mkdir(options.recordDir.c_str(), 0777);
        recordPath = options.recordDir + "/record.log";
        if (options.control.empty())
            options.control = options.recordDir + "/control";
    }
    auto record = std::make_unique<Record>(recordPath, options.verbose);
    UvcFunction function(description);
    GadgetDevice device(function, *record, options.gadget);

    // A page fault on the control endpoint's path costs more than the
    // controller waits: keep what is mapped now in memory.
    if (::mlockall(MCL_CURRENT) != 0)
        record->Line(std::string("memory not locked: ") + std::strerror(errno));

    std::string error;
    if (!device.Start(&error)) {
        std::cerr << error << "\n";
        record->Line("plug failed: " + error);
        record.reset();
        return 1;
    }
    if (!options.control.empty())
        ControlFifo(options.control, device, *record);

    for (;;) {
        int signal = 0;
        if (sigwait(&waited, &signal) != 0)
            continue;
        if (signal == SIGUSR2) {
            record->Line("signal button");
            device.Button(true, true);
            continue;
        }
        device.Unplug();
        LeaveIdlePriority();
        record->Line("unplug");
        record->Flush();
        // Threads blocked in endpoint I/O end with the process.
        std::_Exit(0);
    }
}
