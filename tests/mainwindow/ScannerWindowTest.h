#pragma once

#include "WindowTestFixture.h"
#include "capture/FakeExtensionUnit.h"

#include "platform/devices/virtual/VirtualScanner.h"

#include <QCoreApplication>

// A window test with virtual scanners: the window goes first, then every
// scanner is unplugged. Discovery's pauses are counted, not waited.
template <class Dialog> class ScannerWindowTest : public WindowTestBase<Dialog> {
protected:
    void TearDown() override {
        this->dialog.reset();
        VirtualScanner::UnplugAll();
        QCoreApplication::processEvents();
        WindowTestBase<Dialog>::TearDown();
    }

    CountingPause pause;
};
