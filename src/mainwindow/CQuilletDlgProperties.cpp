// The device's picture properties in the window: reading them, the six
// sliders, Default and Custom, the film-type presets, film size and
// resolution.

#include "mainwindow/CQuilletDlg.h"

#include "resources/ResourceIds.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QSlider>

namespace {

// The six slider rows' new defaults of a film type, and what is sent beside them.
struct FilmTypePreset {
    LONG saturation;
    LONG brightness;
    LONG contrast;
    LONG red;
    LONG green;
    LONG blue;
    // Roll gets two values: rollSent goes to the device, and rollHeld is what the row keeps
    // afterwards, for the radio buttons to show.
    LONG rollSent;
    LONG rollHeld; // the film-type code kept in the Roll row
    LONG gamma;
};

// Only the first six fields become row defaults, through WriteDefaults; red, green and blue land
// in the Pan, Zoom and Tilt rows.
constexpr FilmTypePreset kSlidePreset = {45, 15, 45, 128, 128, 128, 0, 0, 300};
constexpr FilmTypePreset kNegativePreset = {63, 2, 70, 145, 110, 100, 1, 1, 400};
constexpr FilmTypePreset kBlackWhitePreset = {0, -25, 50, 128, 128, 128, 1, 2, 400};

// The rows that Black && White greys out.
constexpr std::pair<int, int> kColourRows[] = {
    {kProcAmpInterface, VideoProcAmp_Saturation},
    {kCameraControlInterface, CameraControl_Zoom},
    {kCameraControlInterface, CameraControl_Pan},
    {kCameraControlInterface, CameraControl_Tilt},
};

QString ValueText(std::int32_t value) {
    return QString::asprintf("%d", value);
}

} // namespace

// Without an open device nothing is read and E_FAIL is returned. When Read fails, its HRESULT is
// passed on and the Default/Custom choice is left alone. Otherwise Default is checked only when
// Read reports that every value is at its default, and Custom is checked in every other case.
HRESULT CQuilletDlg::ReadDeviceProperties() {
    if (!m_openDevice)
        return E_FAIL;
    bool allDefault = true;
    const HRESULT hr = propertyTable_.Read(m_openDevice.get(), this, &allDefault);
    if (FAILED(hr))
        return hr;
    CheckRadioButton(IDC_PROPERTIES_DEFAULT, IDC_PROPERTIES_CUSTOM,
                     allDefault ? IDC_PROPERTIES_DEFAULT : IDC_PROPERTIES_CUSTOM);
    return S_OK;
}

void CQuilletDlg::ReleaseDeviceProperties() {
    propertyTable_.Release();
}

void CQuilletDlg::RefreshPropertyControls() {
    // Each interface is walked only up to its count of rows in use, so any rows in the table
    // beyond that count keep their controls as they are.
    for (int iface = 0; iface < DevicePropertyTable::kInterfaceCount; ++iface)
        for (int property = 0;
             property < DevicePropertyTable::kRowsInUse[static_cast<std::size_t>(iface)];
             ++property)
            RefreshPropertyControl(iface, property);
}

// A control id of 0 means the row has no such control, and an id that finds no widget is skipped.
// A slider row has up to four controls besides its caption; a radio row has the inclusive id range
// from firstRadioId to lastRadioId.
void CQuilletDlg::EnablePropertyRowControls(const DeviceProperty& row) {
    const bool enabled = row.enabled != 0;
    auto enable = [this, enabled](std::uint32_t id) {
        if (id == 0)
            return;
        if (QWidget* control = GetDlgItem(static_cast<int>(id)))
            control->setEnabled(enabled);
    };
    enable(row.captionId);
    if (row.controlKind == kPropertySlider) {
        enable(row.sliderId);
        enable(row.valueLabelId);
        enable(row.extraId);
        return;
    }
    // A zero first id marks a row without radios; without this check, the loop would enable every
    // id from 1 up to lastRadioId.
    if (row.firstRadioId == 0)
        return;
    for (std::uint32_t id = row.firstRadioId; id <= row.lastRadioId; ++id)
        enable(id);
}

void CQuilletDlg::EnablePropertyControls() {
    for (int iface = 0; iface < DevicePropertyTable::kInterfaceCount; ++iface)
        for (int property = 0;
             property < DevicePropertyTable::kRowsInUse[static_cast<std::size_t>(iface)];
             ++property)
            EnablePropertyRowControls(propertyTable_.Row(iface, property));
}

// Enabling or greying comes first, so a disabled row is still greyed. It then keeps its earlier
// range and value, because nothing else is written to it.
void CQuilletDlg::RefreshPropertyControl(int interfaceIndex, int property) {
    const DeviceProperty& row = propertyTable_.Row(interfaceIndex, property);
    const bool enabled = row.enabled != 0;
    EnablePropertyRowControls(row);

    if (row.controlKind == kPropertySlider) {
        if (!enabled)
            return;
        // When the control is not a QSlider, the cast gives null and only the value label is
        // written.
        if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(static_cast<int>(row.sliderId)))) {
            // setValue, unlike setSliderPosition, reports no slider action.
            slider->setRange(row.minimum, row.maximum);
            slider->setPageStep(static_cast<int>(row.pageSize));
            slider->setSingleStep(row.steppingDelta);
            slider->setValue(row.value);
        }
        if (row.valueLabelId != 0)
            SetDlgItemText(static_cast<int>(row.valueLabelId), ValueText(row.value));
        return;
    }

    if (row.firstRadioId == 0)
        return;
    // The row's value is an offset into its radio range: a value of 2 with a firstRadioId of 100
    // checks button 102 and unchecks the others in the range.
    if (enabled)
        CheckRadioButton(static_cast<int>(row.firstRadioId), static_cast<int>(row.lastRadioId),
                         static_cast<int>(row.firstRadioId) + row.value);
}

// Every id in the inclusive range is visited. Missing widgets and buttons already in the wanted
// state are skipped, and a checkId outside the range unchecks them all.
void CQuilletDlg::CheckRadioButton(int firstId, int lastId, int checkId) {
    for (int id = firstId; id <= lastId; ++id) {
        auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
        if (!button)
            continue;
        const bool check = id == checkId;
        if (button->isChecked() == check)
            continue;
        // An exclusive group refuses to clear its checked button directly.
        QButtonGroup* group = button->group();
        const bool exclusive = group && group->exclusive();
        if (exclusive && !check)
            group->setExclusive(false);
        button->setChecked(check);
        if (exclusive && !check)
            group->setExclusive(true);
    }
}

void CQuilletDlg::OnAdjustSlider(int code, int /*position*/, QSlider* slider) {
    // Only step, page and tracking actions send a value; every other code returns before any work
    // is done.
    switch (code) {
    case TB_LINEUP:
    case TB_LINEDOWN:
    case TB_PAGEUP:
    case TB_PAGEDOWN:
    case TB_THUMBTRACK:
        break;
    default:
        return; // thumb position, end of tracking, Home and End: nothing to send
    }
    const SliderBinding* binding = nullptr;
    // A null slider matches no binding, so the slider is never used unless a binding was found.
    for (const SliderBinding& candidate : kSliderMapping)
        if (slider && GetDlgItem(candidate.sliderId) == slider)
            binding = &candidate;
    if (!binding)
        return;
    DeviceProperty& row = propertyTable_.Row(binding->interfaceIndex, binding->property);
    if (row.enabled == 0)
        return; // a greyed row sends nothing, whatever moved its slider
    UpdateData(true);
    // The position the action leads to: the slider's value follows only later.
    const int position = slider->sliderPosition();
    // The row keeps the value that was sent, so a later refresh shows the same position. Moving
    // any bound slider switches the choice to Custom.
    row.value = position;
    propertyTable_.Send(binding->interfaceIndex, binding->property, position,
                        static_cast<LONG>(row.flags));
    if (row.valueLabelId != 0)
        SetDlgItemText(static_cast<int>(row.valueLabelId), ValueText(position));
    CheckRadioButton(IDC_PROPERTIES_DEFAULT, IDC_PROPERTIES_CUSTOM, IDC_PROPERTIES_CUSTOM);
}

void CQuilletDlg::ApplyDefaultProperties() {
    // The table calls back for each row it resets, so the controls of those rows are redrawn as
    // their values change; Default is checked only afterwards.
    propertyTable_.ApplyDefaults(
        [this](int iface, int property) { RefreshPropertyControl(iface, property); });
    CheckRadioButton(IDC_PROPERTIES_DEFAULT, IDC_PROPERTIES_CUSTOM, IDC_PROPERTIES_DEFAULT);
}

void CQuilletDlg::OnCustomProperties() {
    // Custom only shows that a slider moved; choosing it changes nothing.
    CheckRadioButton(IDC_PROPERTIES_DEFAULT, IDC_PROPERTIES_CUSTOM, IDC_PROPERTIES_DEFAULT);
}

void CQuilletDlg::OnFilmTypeSlide() {
    ApplyFilmTypePreset(0);
}

void CQuilletDlg::OnFilmTypeNegative() {
    ApplyFilmTypePreset(1);
}

namespace {

// Only defaultValue is written here, and nothing is sent: the values reach the rows and the device
// through the ApplyDefaultProperties call that follows.
void WriteDefaults(DevicePropertyTable& table, const FilmTypePreset& preset) {
    table.Row(kProcAmpInterface, VideoProcAmp_Saturation).defaultValue = preset.saturation;
    table.Row(kProcAmpInterface, VideoProcAmp_Brightness).defaultValue = preset.brightness;
    table.Row(kProcAmpInterface, VideoProcAmp_Contrast).defaultValue = preset.contrast;
    table.Row(kCameraControlInterface, CameraControl_Pan).defaultValue = preset.red;
    table.Row(kCameraControlInterface, CameraControl_Zoom).defaultValue = preset.green;
    table.Row(kCameraControlInterface, CameraControl_Tilt).defaultValue = preset.blue;
}

// A preset enables a row again, unless the device has no such property.
void EnableRow(DevicePropertyTable& table, int iface, int property, bool enable) {
    DeviceProperty& row = table.Row(iface, property);
    // A missing property stays greyed even when enable is true.
    row.enabled = enable && !row.missing ? 1 : 0;
}

// Gamma is not one of the preset's defaults; it is written into the row and sent to the device
// directly.
void SendGamma(DevicePropertyTable& table, LONG gamma) {
    DeviceProperty& row = table.Row(kProcAmpInterface, VideoProcAmp_Gamma);
    row.value = gamma;
    table.Send(kProcAmpInterface, VideoProcAmp_Gamma, gamma, static_cast<LONG>(row.flags));
}

} // namespace

void CQuilletDlg::ApplyFilmTypePreset(int filmType) {
    if (!m_openDevice)
        return;
    // 0 chooses Slide and any other value chooses Negative; Black and White has its own handler.
    const FilmTypePreset& preset = filmType == 0 ? kSlidePreset : kNegativePreset;
    DeviceProperty& roll = propertyTable_.Row(kCameraControlInterface, CameraControl_Roll);
    roll.value = preset.rollHeld;
    propertyTable_.Send(kCameraControlInterface, CameraControl_Roll, preset.rollSent,
                        static_cast<LONG>(roll.flags));
    // The colour rows are enabled before the defaults are applied. RefreshPropertyControl returns
    // early for a disabled slider row, so without this the refresh callbacks would leave their
    // sliders unset.
    for (const auto& [iface, property] : kColourRows)
        EnableRow(propertyTable_, iface, property, true);
    WriteDefaults(propertyTable_, preset);
    ApplyDefaultProperties();
    RefreshPropertyControls();
    SendGamma(propertyTable_, preset.gamma);
    PublishStillContext(); // stills from now on record the new film type
}

void CQuilletDlg::OnFilmTypeBlackWhite() {
    if (!m_openDevice)
        return;
    const FilmTypePreset& preset = kBlackWhitePreset;
    // Saturation is enabled so that its default of 0 is applied and shown; it is greyed again with
    // the other colour rows further down.
    EnableRow(propertyTable_, kProcAmpInterface, VideoProcAmp_Saturation, true);
    EnableRow(propertyTable_, kProcAmpInterface, VideoProcAmp_Brightness, true);
    EnableRow(propertyTable_, kProcAmpInterface, VideoProcAmp_Contrast, true);
    WriteDefaults(propertyTable_, preset);
    ApplyDefaultProperties();

    DeviceProperty& roll = propertyTable_.Row(kCameraControlInterface, CameraControl_Roll);
    // During the Send the row holds the code that is sent, and afterwards rollHeld replaces it.
    roll.value = preset.rollSent;
    propertyTable_.Send(kCameraControlInterface, CameraControl_Roll, preset.rollSent,
                        static_cast<LONG>(roll.flags));
    // Neither Slide nor Negative is marked for this code.
    roll.value = preset.rollHeld;

    for (const auto& [iface, property] : kColourRows)
        EnableRow(propertyTable_, iface, property, false);
    RefreshPropertyControls();
    SendGamma(propertyTable_, preset.gamma);
    PublishStillContext(); // stills from now on record the new film type
}

// Without an open device, the new choice is not even taken into the member.
void CQuilletDlg::OnFilmSize() {
    if (!m_openDevice)
        return;
    UpdateData(true);
    // The film size chooses the formats: the graph is built anew.
    StopCapture();
    StartCapture();
}

// The resolution is only taken into its member here; nothing is sent and capture is not restarted.
void CQuilletDlg::OnResolution() {
    UpdateData(true);
}
