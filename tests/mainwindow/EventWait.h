#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

// Runs the UI thread's events until `done` holds or the time is up. Between
// checks it sleeps in the event loop, woken by the next event or after a
// few milliseconds, so that waiting takes no processor time from the threads
// waited for: on a machine with one processor (the USB test machine) a
// spinning wait took half of it from the program under test.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    constexpr int kRecheckMs = 5; // conditions no event announces
    QElapsedTimer clock;
    clock.start();
    QTimer recheck;
    recheck.setTimerType(Qt::PreciseTimer);
    recheck.start(kRecheckMs);
    while (!done()) {
        if (clock.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
