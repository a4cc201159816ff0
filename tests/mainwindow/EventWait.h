#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>

// Runs the UI thread's events until `done` holds or the time is up.
// Between checks the thread sleeps in the event loop until an event comes
// (at the latest the tick's): a spinning wait takes the CPU from whatever it
// waits for, and in the one-CPU USB test machine that is the kernel, udev and
// the emulated scanner.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (clock.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
