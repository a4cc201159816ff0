#pragma once

// The window with the virtual scanner plugged in, driven through its buttons,
// with the strip, the view, the time-out timer and Save in reach.

#include "ScannerWindowTest.h"

#include "controls/CSkinButton.h"
#include "mainwindow/CQuilletDlg.h"
#include "platform/devices/virtual/VirtualScanner.h"
#include "platform/devices/virtual/VirtualScannerProbe.h"
#include "resources/ResourceIds.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class StripDialog : public CQuilletDlg {
public:
    using CQuilletDlg::CQuilletDlg;
    using CQuilletDlg::OnThumbnail;
    using CQuilletDlg::TriggerStill;

    const ImageList& Images() const { return m_imageList; }
    int Selected() const { return m_selectedIndex; }
    CSkinButton* Slot(int i) const { return m_stripButtons[static_cast<std::size_t>(i)]; }
    QImage View() const { return m_pictureControl->pixmap().toImage(); }
    QSize ViewSize() const { return m_viewRect.size(); }
    const QImage& Blank() const { return m_blankViewPicture; }
    int ScanCounter() const { return m_scanCounter.load(); }
    int ScanTimerId() const { return m_scanTimerId; }
    QString StatusText() const { return GetDlgItemText(IDC_STATUS); }
    void SetSaveTime(const QDateTime& time) {
        saveClock_ = [time] { return time; };
    }

    // The timer calls, in order: (true, elapse) for a start, (false, id) for a kill.
    std::vector<std::pair<bool, int>> timerCalls;
    int SetTimer(int elapseMs) override {
        timerCalls.emplace_back(true, elapseMs);
        return CQuilletDlg::SetTimer(elapseMs);
    }
    void KillTimer(int timerId) override {
        timerCalls.emplace_back(false, timerId);
        CQuilletDlg::KillTimer(timerId);
    }

    // Runs during every progress report of a Save, after the window's own,
    // which it may repeat (as a slow save would).
    std::function<void(int done, int total, const SaveProgress& window)> duringSave;
    std::vector<HRESULT> WriteImageFiles(int count, const QString& folder, const QDateTime& time,
                                         int format, const SaveProgress& progress) override {
        return CQuilletDlg::WriteImageFiles(count, folder, time, format, [&](int done, int total) {
            progress(done, total);
            if (duringSave)
                duringSave(done, total, progress);
        });
    }
};


class StripWindowTest : public ScannerWindowTest<StripDialog> {
protected:
    StripDialog& Open() {
        VirtualScannerConfig config;
        config.frameInterval = std::chrono::milliseconds(0); // no live frames: quiet and fast
        scanner = VirtualScanner::Plug(config);
        dialog = std::make_unique<StripDialog>();
        dialog->show();
        QCoreApplication::processEvents();
        return *dialog;
    }

    void Click(int id) { static_cast<QAbstractButton*>(Item(id))->click(); }

    // Scan, and wait until the still is in the strip.
    bool ScanOne() {
        const std::size_t before = dialog->Images().size();
        Click(IDC_SCAN);
        return WaitUntil([&] { return dialog->Images().size() > before; });
    }
    bool ScanMany(int count) {
        for (int i = 0; i < count; ++i)
            if (!ScanOne())
                return false;
        return true;
    }
    int Triggers() const { return VirtualScannerProbe(*scanner).TriggersReceived(); }

    std::shared_ptr<VirtualScanner> scanner;
};
