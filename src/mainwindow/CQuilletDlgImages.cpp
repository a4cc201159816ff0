// The strip of stills: Scan, the arrival of a still, the selection, the view,
// and Mirror, Rotate and Delete on the selected still.

#include "mainwindow/CQuilletDlg.h"

#include "controls/CSkinButton.h"
#include "controls/CSkinLabel.h"
#include "imagestore/RenderImage.h"
#include "platform/Logging.h"
#include "platform/ShellDialogs.h"
#include "resources/Icons.h"
#include "resources/ResourceIds.h"
#include "text/LocalizedStringLoader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>

namespace {

constexpr COLORREF kSlotHoverBack = RGB(0, 200, 255);
constexpr COLORREF kSlotEmptyBack = RGB(93, 93, 93);
constexpr COLORREF kSlotSelectedBack = RGB(243, 63, 247);

} // namespace

int CQuilletDlg::SetTimer(int elapseMs) {
    // A coarse timer may fire up to 5 % early; the time-out must not.
    return startTimer(elapseMs, Qt::PreciseTimer);
}

void CQuilletDlg::KillTimer(int timerId) {
    killTimer(timerId);
}

void CQuilletDlg::FocusFirstSlot() {
    if (m_stripButtons[0])
        m_stripButtons[0]->setFocus();
}

void CQuilletDlg::SetSlotColors(int slot, SlotLook look) {
    CSkinButton* button = m_stripButtons[static_cast<std::size_t>(slot)];
    const COLORREF normal = look == SlotLook::Selected ? kSlotSelectedBack
                            : look == SlotLook::Filled ? m_stripNormalBackground
                                                       : kSlotEmptyBack;
    button->SetStateColor(CSkinButton::HoverBack,
                          look == SlotLook::Selected ? kSlotSelectedBack : kSlotHoverBack, true);
    button->SetStateColor(CSkinButton::NormalBack, normal, true);
    button->SetStateColor(CSkinButton::FocusBack, normal, true);
    button->update();
}

void CQuilletDlg::SetSlotPlaceholder(int slot) {
    // The placeholder alone, so it shows in every state; each slot its own.
    m_stripButtons[static_cast<std::size_t>(slot)]->SetIcons(LoadIconResource(IDI_EMPTY_SLOT));
}

void CQuilletDlg::SetSlotThumbnail(int slot, const QImage& thumbnail) {
    // The button keeps its own copy; black letterbox bars show its face.
    m_stripButtons[static_cast<std::size_t>(slot)]->SetBitmap(thumbnail.copy());
}

void CQuilletDlg::OnScan() {
    FocusFirstSlot();
    if (!m_openDevice)
        return;
    if (m_imageList.size() >= static_cast<std::size_t>(kMaxImages)) {
        CurrentShellDialogs().ShowMessage(
            this, LoadLocalizedText(IDS_LIST_FULL).value_or(QString()),
            QCoreApplication::applicationName(), ShellDialogs::MessageIcon::None);
        return;
    }
    if (!m_captureGraph)
        return;
    TriggerStill();
    // Also when the trigger failed, so that a still that never comes is told.
    if (m_scanTimerId != 0)
        KillTimer(m_scanTimerId);
    m_scanTimerId = SetTimer(kScanTimeoutMs);
}

void CQuilletDlg::StoreStill(ImageRecord record, unsigned deviceGeneration) {
    if (released_)
        return; // the window has let its stills go
    const int n = static_cast<int>(m_imageList.size());
    if (!AppendImage(m_imageList, std::move(record))) {
        qCDebug(lcImages) << "still dropped: the strip is full";
        return;
    }
    qCDebug(lcImages) << "still stored in slot" << n;
    QElapsedTimer drawing;
    drawing.start();
    OnThumbnail(IDC_STRIP_FIRST + n);
    qCDebug(lcCapture) << "still in the strip: thumbnail and view drawn in" << drawing.elapsed()
                       << "ms;"
                       << (stillTriggeredAt_.isValid() ? stillTriggeredAt_.elapsed() : -1)
                       << "ms after the last trigger";
    if (deviceGeneration != deviceGeneration_) {
        // Its scanner went while it was on its way: the picture stays, but
        // the counter, the status and any time-out belong to no scanner or
        // to the next one.
        qCDebug(lcImages) << "still in slot" << n << "came from a scanner no longer open";
        return;
    }
    if (m_scanTimerId != 0) {
        KillTimer(m_scanTimerId);
        m_scanTimerId = 0;
    }
    ++m_scanCounter;
    ShowScanStatus(kStatusStored, IDS_SAVE_SUCCESS);
}

void CQuilletDlg::OnThumbnail(int id) {
    const int i = id - IDC_STRIP_FIRST;
    if (i < 0 || i >= static_cast<int>(m_imageList.size()) || i == m_selectedIndex)
        return;
    SelectImage(i);
}

void CQuilletDlg::SelectImage(int index) {
    ImageRecord& record = m_imageList[static_cast<std::size_t>(index)];
    if (record.thumbnail.isNull())
        RenderRecordImages(record, m_viewRect.size(), true);
    SetSlotThumbnail(index, record.thumbnail);
    SetSlotColors(index, SlotLook::Selected);
    // The slot that was selected goes back to the filled look; not when it is
    // this one, which would lose the selected look it was just given.
    if (m_selectedIndex >= 0 && m_selectedIndex < kStripSlotCount && m_selectedIndex != index)
        SetSlotColors(m_selectedIndex, SlotLook::Filled);
    m_selectedIndex = index;
    ShowSelectedImage();
    EnableControlsForDevice();
    m_statusLabel->setText(QString());
}

void CQuilletDlg::ShowSelectedImage() {
    ImageRecord* selected = SelectedRecord();
    if (!selected) {
        m_pictureControl->setPixmap(QPixmap::fromImage(m_blankViewPicture));
        return;
    }
    ImageRecord& record = *selected;
    // Rendered from the record's reduced picture: decoded once, at its first showing.
    RenderRecordImages(record, m_viewRect.size());
    m_pictureControl->setPixmap(QPixmap::fromImage(record.viewImage));
    SetSlotThumbnail(m_selectedIndex, record.thumbnail);
}

void CQuilletDlg::ClearImageList() {
    ReleaseImageList();
    for (int slot = 0; slot < kStripSlotCount; ++slot) {
        SetSlotPlaceholder(slot);
        SetSlotColors(slot, SlotLook::Empty);
    }
    m_selectedIndex = -1;
    ShowSelectedImage();
    EnableControlsForDevice();
    m_statusLabel->setText(QString());
}

void CQuilletDlg::RebuildStrip(int select) {
    const int count = static_cast<int>(m_imageList.size());
    for (int slot = 0; slot < kStripSlotCount; ++slot) {
        if (slot < count) {
            ImageRecord& record = m_imageList[static_cast<std::size_t>(slot)];
            if (record.thumbnail.isNull())
                RenderRecordImages(record, m_viewRect.size(), true);
            SetSlotThumbnail(slot, record.thumbnail);
            SetSlotColors(slot, SlotLook::Filled);
        } else {
            SetSlotPlaceholder(slot);
            SetSlotColors(slot, SlotLook::Empty);
        }
    }
    m_selectedIndex = -1;
    if (select >= 0 && select < count)
        SelectImage(select);
    else
        ShowSelectedImage();
    EnableControlsForDevice();
    m_statusLabel->setText(QString());
}

void CQuilletDlg::ReleaseImageList() {
    while (!m_imageList.empty())
        m_imageList.pop_back(); // last to first, bytes and renderings with it
}

ImageRecord* CQuilletDlg::SelectedRecord() {
    if (m_selectedIndex < 0 || m_selectedIndex >= static_cast<int>(m_imageList.size()))
        return nullptr;
    return &m_imageList[static_cast<std::size_t>(m_selectedIndex)];
}

void CQuilletDlg::OnMirror() {
    FocusFirstSlot();
    if (ImageRecord* record = SelectedRecord()) {
        record->mirrored = (record->mirrored + 1) % 2;
        ShowSelectedImage();
    }
}

void CQuilletDlg::OnRotate() {
    FocusFirstSlot();
    if (ImageRecord* record = SelectedRecord()) {
        record->rotation = (record->rotation + 1) % 4;
        ShowSelectedImage();
    }
}

void CQuilletDlg::OnDelete() {
    FocusFirstSlot();
    if (!SelectedRecord())
        return;
    const int a = m_selectedIndex;
    const int i = RemoveImage(m_imageList, a);
    SetSlotColors(a, SlotLook::Filled);
    const int n = static_cast<int>(m_imageList.size());
    for (int k = std::max(i, 0); k < n; ++k) {
        ImageRecord& record = m_imageList[static_cast<std::size_t>(k)];
        if (record.thumbnail.isNull()) {
            const StillFrameInfo info = m_stillFrameInfo ? *m_stillFrameInfo : StillFrameInfo{};
            RenderImage(reinterpret_cast<const std::uint8_t*>(record.bytes.constData()),
                        record.byteCount, info.width, info.height, kThumbnailSize.width(),
                        kThumbnailSize.height(), 0, 0, &record.thumbnail);
        }
        SetSlotThumbnail(k, record.thumbnail);
    }
    SetSlotPlaceholder(n);
    if (n == 0) {
        m_selectedIndex = -1;
        ShowSelectedImage();
    } else {
        SelectImage(i);
    }
    EnableControlsForDevice();
    m_statusLabel->setText(QString());
}
