#pragma once

#include "capture/CaptureGraph.h"
#include "capture/DeviceProperties.h"
#include "capture/StillFrameInfo.h"
#include "imagestore/BatchSave.h"
#include "imagestore/ImageRecord.h"
#include "mainwindow/DialogLayout.h"
#include "mainwindow/SaveFolder.h"
#include "platform/DeviceNotifier.h"
#include "platform/DialogUnits.h"
#include "platform/SystemColors.h"
#include "platform/com.h"
#include "platform/hresult.h"
#include "platform/media/MediaGraph.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QMargins>
#include <QRect>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

class CRoundSkinButton;
class CSkinButton;
class CSkinLabel;
class CSkinSlider;
class QButtonGroup;
class QComboBox;
class QLabel;
class QSlider;
struct DialogControlTemplate;

// Trackbar notification codes passed to OnAdjustSlider.
constexpr int TB_LINEUP = 0;
constexpr int TB_LINEDOWN = 1;
constexpr int TB_PAGEUP = 2;
constexpr int TB_PAGEDOWN = 3;
constexpr int TB_THUMBPOSITION = 4;
constexpr int TB_THUMBTRACK = 5;
constexpr int TB_TOP = 6;
constexpr int TB_BOTTOM = 7;
constexpr int TB_ENDTRACK = 8;

// Size types passed to OnSize.
constexpr int SIZE_RESTORED = 0;
constexpr int SIZE_MINIMIZED = 1;
constexpr int SIZE_MAXIMIZED = 2;

// Status styles of ShowScanStatus.
constexpr int kStatusClear = 0;
constexpr int kStatusStored = 1;
constexpr int kStatusTimedOut = 2;
constexpr QRgb kStatusStoredColor = 0xFF007AD9;   // RGB(0, 122, 217)
constexpr QRgb kStatusTimedOutColor = 0xFFFF0000; // RGB(255, 0, 0)
constexpr QRgb kStatusBackground = 0xFFFFFF00;    // RGB(255, 255, 0)
constexpr int kStatusPointSize = 32;

constexpr QRgb kNoDeviceTextColor = 0xFFF44336; // RGB(244, 67, 54)
constexpr int kNoDevicePointSize = 20;
constexpr QRgb kBlankViewColor = 0xFF595959; // RGB(89, 89, 89), opaque

// The scan time-out started by Scan.
constexpr int kScanTimeoutMs = 2000;

// Title of the window in every UI language.
inline constexpr char kWindowTitle[] = "Tessaly";

// The program's only window, built from dialog template 102 when it is first
// shown (exec or show), and run modally by the application object.
class CQuilletDlg : public QDialog {
    Q_OBJECT
public:
    explicit CQuilletDlg(QWidget* parent = nullptr,
                         const KnownFolders& folders = KnownFolders::FromSystem());
    ~CQuilletDlg() override;

    int DoModal() { return exec(); }

    // The control with template id `id`, or nullptr (also before the window
    // has been created).
    QWidget* GetDlgItem(int id) const;
    // A control's text as the user sees it; empty for an unknown id.
    QString GetDlgItemText(int id) const;
    // Sets a control's text; ampersands follow the button and static rules.
    void SetDlgItemText(int id, const QString& text);

    // Moves the control values into the members (true) or back (false).
    bool UpdateData(bool saveAndValidate = true);

    // Operations other parts of the window call.
    void ApplyLocalizedTexts();
    void EnableControlsForDevice();
    // May be called from any thread; the label changes on the UI thread.
    void ShowScanStatus(int style, int messageId);

    void setVisible(bool visible) override;
    void accept() override; // the OK command: does nothing
    void reject() override; // the cancel command: releases, then ends the window

    // The available area of the screen the window opens on, used instead of
    // the screen's when set (tests give the window a screen of their own).
    static void SetScreenAreaOverride(std::optional<QRect> area);

protected:
    virtual void DoDataExchange(bool saveAndValidate);
    void moveEvent(QMoveEvent* event) override;
    virtual bool OnInitDialog();
    virtual void OnOK();

    // Device-facing operations (CQuilletDlgDevice.cpp).
    virtual bool FindScannerDevice(const QString& wantedPath, QString* pathOut,
                                   ComPtr<IBaseFilter>* filterOut);
    HRESULT OpenDevice(IBaseFilter* filter);
    HRESULT CloseDevice();
    HRESULT StartCapture();
    void StopCapture();
    HRESULT ShowPreview(bool show);
    // Asks the device for one still on its still pin.
    void TriggerStill();
    // A scanner held by another application: the lock message, once and
    // over the visible window, and the quiet retries until it is let go.
    void ReportDeviceLocked();
    void ShowPendingLockMessage();
    bool WaitingForLockedDevice() const;
    void RetryLockedDevice();
    // The still grabber's buffer handler: `context` is the window.
    static void StillBufferHandler(void* context, double sampleTime, BYTE* bytes, LONG length);
    // Streaming thread: copies the still into a record and hands it to the
    // UI thread, which stores it (StoreStill) with the generation of the
    // device that took it.
    void OnStillFrame(const BYTE* bytes, LONG length);
    void StoreStill(ImageRecord record, unsigned deviceGeneration);
    // The device's picture properties (the property table).
    HRESULT ReadDeviceProperties();
    void RefreshPropertyControls();
    void ReleaseDeviceProperties();

    void InitImageStrip();

    // Window events.
    void OnSize(int type, int cx, int cy);
    void OnGetMinMaxInfo(QSize& minTrackSize) const;
    bool OnDeviceChange(std::uint32_t event, const DeviceBroadcast* data);
    void OnClose();
    void OnTimer(int timerId);
    void OnLanguageChange();
    void OnBrowseFolder();

    // Handlers whose behaviour arrives with the capture and image work.
    void OnAdjustSlider(int code, int position, QSlider* slider);
    void ApplyDefaultProperties();
    void OnCustomProperties();
    void OnFilmTypeSlide();
    void OnFilmTypeNegative();
    void OnFilmTypeBlackWhite();
    void OnFilmSize();
    void OnResolution();
    void OnScan();
    void OnThumbnail(int id);
    void OnBrowse();
    void OnSave();
    void OnMirror();
    void OnRotate();
    void OnDelete();
    void ReleaseImageList();

    // The strip and the view (CQuilletDlgImages.cpp).
    void ShowSelectedImage();
    void ClearImageList();
    // The selection step of OnThumbnail, also when `index` is selected already.
    void SelectImage(int index);
    enum class SlotLook { Empty, Filled, Selected };
    void SetSlotColors(int slot, SlotLook look);
    void SetSlotPlaceholder(int slot);
    void SetSlotThumbnail(int slot, const QImage& thumbnail);
    // Gives every slot the look of the list as it stands and selects
    // `select` (none when −1); after a Save that kept records.
    void RebuildStrip(int select);
    void FocusFirstSlot();
    // The selected record; nullptr when the selection names none.
    ImageRecord* SelectedRecord();

    // The window timer (SetTimer/KillTimer): returns the timer's id.
    virtual int SetTimer(int elapseMs);
    virtual void KillTimer(int timerId);

    // Writes the first `count` records as Save does; a seam for tests.
    virtual std::vector<HRESULT> WriteImageFiles(int count, const QString& folder,
                                                 const QDateTime& time, int format,
                                                 const SaveProgress& progress);
    // The local time of a Save; tests fix it.
    std::function<QDateTime()> saveClock_ = [] { return QDateTime::currentDateTime(); };

    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    // The scanner's own button reaches the focused window as Qt::Key_WebCam.
    void keyPressEvent(QKeyEvent* event) override;
    // The button: a still as if the scanner had triggered it (no time-out).
    void OnScannerButton();

    // The message map: control notifications to handlers. Window events reach
    // their handlers through the event overrides above.
    enum class Notification { Clicked, SelectionChanged, Scroll };
    using CommandHandler = void (CQuilletDlg::*)();
    using ControlCommandHandler = void (CQuilletDlg::*)(int controlId);
    using ScrollHandler = void (CQuilletDlg::*)(int code, int position, QSlider* slider);
    struct MessageMapEntry {
        int firstId;
        int lastId;
        Notification notification;
        std::variant<CommandHandler, ControlCommandHandler, ScrollHandler> handler;
    };
    static const MessageMapEntry kMessageMap[];
    static const std::size_t kMessageMapSize;

    // Members, in the order the window's parts are described.
    QComboBox* m_languageChooser = nullptr;
    CSkinLabel* m_statusLabel = nullptr;
    CSkinLabel* m_livePictureLabel = nullptr;
    CSkinLabel* m_noDeviceLabel = nullptr;
    int m_resolutionIndex = 0;
    QString m_saveFolder;
    int m_filmSizeIndex = 0;
    int m_filmTypeIndex = 0;
    int m_fileFormatIndex = 0;
    int m_minWindowWidth = 0; // client size at open: the platform adds the frame
    int m_minWindowHeight = 0;
    CSkinSlider* m_brightnessSlider = nullptr; // 1003
    CSkinSlider* m_saturationSlider = nullptr; // 1002
    CSkinSlider* m_contrastSlider = nullptr;   // 1004
    CSkinSlider* m_redSlider = nullptr;        // 1005
    CSkinSlider* m_greenSlider = nullptr;      // 1006
    CSkinSlider* m_blueSlider = nullptr;       // 1007
    CRoundSkinButton* m_scanButton = nullptr;
    CRoundSkinButton* m_browseButton = nullptr;
    CRoundSkinButton* m_mirrorButton = nullptr;
    CRoundSkinButton* m_rotateButton = nullptr;
    CRoundSkinButton* m_deleteButton = nullptr;
    CRoundSkinButton* m_saveButton = nullptr;
    QIcon m_windowIcon;
    DeviceNotifier::Handle m_deviceNotification = 0;
    QString m_devicePath;
    ComPtr<IBaseFilter> m_openDevice;
    CaptureGraphPtr m_captureGraph;
    std::unique_ptr<StillFrameInfo> m_stillFrameInfo;
    // Written by the still handler on a streaming thread as well.
    std::atomic<int> m_scanCounter{0};
    int m_scanTimerId = 0;
    ImageList m_imageList;
    std::array<CSkinButton*, 12> m_stripButtons{};
    int m_selectedIndex = -1;
    COLORREF m_stripNormalBackground = 0;
    QLabel* m_pictureControl = nullptr;
    QRect m_viewRect;
    QImage m_blankViewPicture;
    // property interfaces and DevicePropertyTable (CQuilletDlgProperties.cpp)
    DevicePropertyTable propertyTable_;
    // Brings the controls of one row in line with the table.
    void RefreshPropertyControl(int interfaceIndex, int property);
    // Enables or disables the controls of one row, or of every row, as the
    // row's enabled flag says; values are left alone.
    void EnablePropertyRowControls(const DeviceProperty& row);
    void EnablePropertyControls();
    // Checks `checkId` and clears the other buttons from `firstId` to `lastId`
    // only; an id outside the range checks nothing.
    void CheckRadioButton(int firstId, int lastId, int checkId);
    // The Slide and Negative presets (code 0 or 1).
    void ApplyFilmTypePreset(int filmType);

    // The frame around the client area: the real one once the window system
    // has put it on, an estimate before.
    QMargins FrameMargins() const;
    static QMargins EstimatedFrameMargins();
    QRect AvailableScreenArea() const;

private:
    void CreateFromTemplate();
    // The base units at which the window, frame included, fits the screen.
    DialogBaseUnits FittingBaseUnits(const QMargins& frame) const;
    // Font, controls and window size from the template in baseUnits_.
    void PlaceControlsFromTemplate();
    void LoadLayout();
    // Keeps the whole window inside the screen's available area.
    void KeepOnScreen(const QMargins& frame);
    // Once the real frame is known: fits again if the estimate was short.
    void FitRealFrame();
    QWidget* CreateControl(const DialogControlTemplate& row);
    void ConnectMessageMap();
    void ApplyScanStatus(int style, int messageId, int counter);
    // The film size, resolution and still size in force, for the still
    // handler on the streaming thread: the UI thread publishes them whenever
    // they change.
    struct StillContext {
        int filmSize = 0;
        int resolution = 0;
        int filmType = 1; // the Roll row's film-type code: 0 Slide, 1 Negative, 2 B&W
        int width = 0;
        int height = 0;
        unsigned deviceGeneration = 0;
    };
    void PublishStillContext();
    StillContext StillContextNow() const;
    void ReleaseWindowResources();
    void ExchangeRadio(bool save, int firstId, int& index);
    void ExchangeText(bool save, int id, QString& value);
    template <class T> void BindControl(int id, T*& member);

    KnownFolders folders_;
    DialogBaseUnits baseUnits_;
    std::map<int, QWidget*> controls_;
    std::map<int, QButtonGroup*> radioGroups_; // by the id of the group's first button
    DialogLayout layout_;
    DeviceNotifier* notifier_ = nullptr; // where m_deviceNotification is registered
    bool created_ = false;
    bool realFrameFitted_ = false;
    bool released_ = false;
    mutable std::mutex stillContextMutex_;
    StillContext stillContext_;
    // Changes whenever a scanner is opened or closed. A still carries the
    // generation in force when it left the streaming thread, so one that
    // arrives after its scanner went is stored but counted for no scanner.
    unsigned deviceGeneration_ = 0;
    // Runs while the open scanner is held by another application.
    QBasicTimer lockedRetryTimer_;
    bool lockReported_ = false;      // the lock message was given for this hold
    bool lockMessagePending_ = false; // to be shown once the window is on screen
    QElapsedTimer stillTriggeredAt_;  // for the debug log: trigger to strip
};

// A static control's display text for a text with "&" prefixes: "&&" shows
// one ampersand, a single "&" marks a mnemonic and is not shown.
QString StaticDisplayText(const QString& text);
