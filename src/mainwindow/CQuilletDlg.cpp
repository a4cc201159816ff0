/*
 * Builds the main window from its dialog template the first time it is shown, keeps a map from
 * template ids to the widgets made for them, and moves radio and text values between those widgets
 * and the member fields. setVisible runs CreateFromTemplate and then OnInitDialog, and
 * OnInitDialog's first UpdateData(false) binds the member pointers that everything after it uses,
 * so that order must hold. The film size, resolution, film type and still size are copied under a
 * mutex into a context that the streaming thread reads. Controls are enabled or disabled by
 * whether a scanner is open, and a resize applies the layout and refreshes the preview.
 */
#include "mainwindow/CQuilletDlg.h"

#include "controls/CRoundSkinButton.h"
#include "controls/CSkinButton.h"
#include "controls/CSkinLabel.h"
#include "controls/CSkinSlider.h"
#include "platform/ProgramInfo.h"
#include "platform/SystemColors.h"
#include "resources/DialogTemplate.h"
#include "resources/Icons.h"
#include "resources/ResourceIds.h"
#include "text/LocalizedStringLoader.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>

namespace {

// The name of the property CreateControl sets on each control it makes, holding the control's
// template id. ControlIdOf reads it to tell template controls from widgets that other code put
// inside them.
constexpr char kControlIdProperty[] = "controlId";

// The controls that keep their state whether or not a scanner is open.
constexpr std::array kAlwaysLeftAlone = {
    IDC_LANGUAGE,         IDC_SAVE_FOLDER,         IDC_BROWSE_FOLDER,
    IDC_LANGUAGE_CAPTION, IDC_SAVE_FOLDER_CAPTION, IDC_BROWSE};

// Control and string id pairs of ApplyLocalizedTexts, in the order applied.
constexpr std::array<std::pair<int, int>, 26> kLocalizedTexts = {{
    {IDC_SCAN, IDS_SCAN},
    {IDC_ADJUST_GROUP, IDS_ADJUST},
    {IDC_CAPTION_SATURATION, IDS_SATURATION},
    {IDC_CAPTION_BRIGHTNESS, IDS_BRIGHTNESS},
    {IDC_CAPTION_CONTRAST, IDS_CONTRAST},
    {IDC_CAPTION_RED, IDS_RED},
    {IDC_CAPTION_GREEN, IDS_GREEN},
    {IDC_CAPTION_BLUE, IDS_BLUE},
    {IDC_PROPERTIES_DEFAULT, IDS_DEFAULT},
    {IDC_PROPERTIES_CUSTOM, IDS_CUSTOM},
    {IDC_FILM_TYPE_GROUP, IDS_FILM_TYPE},
    {IDC_FILM_SLIDE, IDS_SLIDE},
    {IDC_FILM_NEGATIVE, IDS_NEGATIVE},
    {IDC_FILM_BLACK_WHITE, IDS_BLACK_WHITE},
    {IDC_RESOLUTION_GROUP, IDS_RESOLUTION},
    {IDC_FILM_SIZE_GROUP, IDS_FILM_SIZE},
    {IDC_LANGUAGE_CAPTION, IDS_UI_LANGUAGE},
    {IDC_SAVE_FOLDER_CAPTION, IDS_SAVE_FILES_IN},
    {IDC_BROWSE, IDS_BROWSE},
    {IDC_RESOLUTION_STANDARD, IDS_STANDARD},
    {IDC_RESOLUTION_HIGH, IDS_HIGH},
    {IDC_MIRROR, IDS_MIRROR},
    {IDC_ROTATE, IDS_ROTATE},
    {IDC_DELETE, IDS_DELETE},
    {IDC_SAVE, IDS_SAVE},
    {IDC_STRIP_GROUP, IDS_FINAL_IMAGES},
}};

// Which class a control is made of, by the member it is bound to.
enum class ControlClass { Plain, RoundSkinButton, SkinButton, SkinLabel, SkinSlider };

// Explicit ids are checked before the two ranges, so an id in both would take its explicit class.
// An id between IDC_SLIDER_SATURATION and IDC_SLIDER_BLUE gives SkinSlider, and any unlisted id
// gives Plain. CreateControl checks the result only for push buttons and for text and bitmap rows;
// it makes every trackbar a CSkinSlider whatever this returns.
ControlClass ClassOfControl(int id) {
    switch (id) {
    case IDC_SCAN:
    case IDC_BROWSE:
    case IDC_MIRROR:
    case IDC_ROTATE:
    case IDC_DELETE:
    case IDC_SAVE:
        return ControlClass::RoundSkinButton;
    case IDC_STATUS:
    case IDC_LIVE_PICTURE:
    case IDC_NO_DEVICE_LABEL:
        return ControlClass::SkinLabel;
    default:
        break;
    }
    if (id >= IDC_SLIDER_SATURATION && id <= IDC_SLIDER_BLUE)
        return ControlClass::SkinSlider;
    if (id >= IDC_STRIP_FIRST && id <= IDC_STRIP_LAST)
        return ControlClass::SkinButton;
    return ControlClass::Plain;
}

// Gives nullopt for a widget that carries no id property, meaning a widget CreateControl did not
// tag.
std::optional<int> ControlIdOf(const QWidget* widget) {
    const QVariant id = widget->property(kControlIdProperty);
    if (!id.isValid())
        return std::nullopt;
    return id.toInt();
}

// The static-control style word of a text row, for the skinned label.
unsigned StaticStyleOf(const DialogControlTemplate& row) {
    // No-word-wrap wins over centre: a row with both gives SS_LEFTNOWORDWRAP. Centre-image is
    // added on top of either choice.
    unsigned style = CSkinLabel::SS_LEFT;
    if (row.styles & kStyleNoWordWrap)
        style = CSkinLabel::SS_LEFTNOWORDWRAP;
    else if (row.styles & kStyleCenter)
        style = CSkinLabel::SS_CENTER;
    if (row.styles & kStyleCenterImage)
        style |= CSkinLabel::SS_CENTERIMAGE;
    return style;
}

bool IsAlwaysLeftAlone(int id) {
    return std::find(kAlwaysLeftAlone.begin(), kAlwaysLeftAlone.end(), id) !=
           kAlwaysLeftAlone.end();
}

} // namespace

// Trace for "A&&B&C": the first '&' is followed by '&', so one '&' is kept and both are skipped;
// 'B' is kept; the lone '&' is dropped; 'C' is kept. The result is "A&BC". A trailing single '&'
// is dropped.
QString StaticDisplayText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                shown += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        shown += text[i];
    }
    return shown;
}

// No control exists yet; the template is built in setVisible. m_stillFrameInfo is created here, so
// PublishStillContext always finds it.
CQuilletDlg::CQuilletDlg(QWidget* parent, const KnownFolders& folders)
    : QDialog(parent), folders_(folders) {
    // The installed theme's icon of the same name when there is one, so the
    // window matches its desktop entry; the built-in icon otherwise.
    m_windowIcon = QIcon::fromTheme(QLatin1String(kApplicationId), LoadIconResource(IDI_QUILLET));
    m_stillFrameInfo = std::make_unique<StillFrameInfo>();
    m_saveFolder = DefaultSaveFolder(folders_);
}

CQuilletDlg::~CQuilletDlg() {
    // The notifier outlives the window: never leave it a handler into a dead one.
    if (notifier_ && m_deviceNotification != 0)
        notifier_->Unregister(m_deviceNotification);
    // Nor a running graph whose still handler points at it.
    StopCapture();
}

// Returns nullptr for every id until CreateFromTemplate has filled controls_.
QWidget* CQuilletDlg::GetDlgItem(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

// A plain QLabel returns the text with '&' prefixes already stripped, because SetDlgItemText and
// CreateControl store it that way. A skinned label returns its text as it was given.
QString CQuilletDlg::GetDlgItemText(int id) const {
    QWidget* widget = GetDlgItem(id);
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    return QString();
}

// CSkinLabel is checked before QLabel because a skinned label is also a QLabel. Skinned labels get
// the raw text, and plain labels get the StaticDisplayText form. An unknown id or an unhandled
// widget class changes nothing.
void CQuilletDlg::SetDlgItemText(int id, const QString& text) {
    QWidget* widget = GetDlgItem(id);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(text); // "&&" shows one ampersand, as on buttons everywhere
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(text);
    } else if (auto* skinned = qobject_cast<CSkinLabel*>(widget)) {
        skinned->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(StaticDisplayText(text));
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(text);
    }
}

// created_ is set before the window is built, so a show that happens during creation does not
// build it twice. The lock message is queued, so it runs after QDialog::setVisible has put the
// window on screen.
void CQuilletDlg::setVisible(bool visible) {
    // The window is made from its template the first time it is shown, as a
    // dialog box is made when it is run.
    if (visible && !created_) {
        created_ = true;
        CreateFromTemplate();
        OnInitDialog();
    }
    QDialog::setVisible(visible);
    if (visible && lockMessagePending_)
        QMetaObject::invokeMethod(this, &CQuilletDlg::ShowPendingLockMessage,
                                  Qt::QueuedConnection);
}

// The font is set once at the template's point size, the base units are chosen against the frame,
// and the font is set again at the chosen scale. Every control's geometry depends on baseUnits_,
// so the base units must be fixed before the loop.
void CQuilletDlg::CreateFromTemplate() {
    const DialogTemplate& dialog = MainDialogTemplate();
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont(dialog.fontPointSize));
    baseUnits_ = FittingBaseUnits(FrameMargins());
    setFont(DialogFont(dialog.fontPointSize, baseUnits_.scale));
    setWindowTitle(QString());

    // Radio buttons are grouped by template order. A row with kStyleGroup, or the first radio row
    // after a row of another kind, opens a new QButtonGroup, keyed in radioGroups_ by that row's
    // id. Each button's group id is its position in the group, so the Slide, Negative and B&W rows
    // get ids 0, 1 and 2, which are the indices ExchangeRadio exchanges.
    QWidget* previousTabStop = nullptr;
    QButtonGroup* group = nullptr;
    for (const DialogControlTemplate& row : dialog.controls) {
        QWidget* widget = CreateControl(row);
        controls_[row.id] = widget;

        if (row.kind == DialogControlKind::RadioButton) {
            auto* radio = static_cast<QRadioButton*>(widget);
            if ((row.styles & kStyleGroup) || !group) {
                group = new QButtonGroup(this);
                radioGroups_[row.id] = group;
            }
            group->addButton(radio, static_cast<int>(group->buttons().size()));
        } else {
            group = nullptr;
        }

        // The tab order follows template order among the controls CreateControl gave a focus
        // policy.
        if (widget->focusPolicy() != Qt::NoFocus) {
            if (previousTabStop)
                setTabOrder(previousTabStop, widget);
            previousTabStop = widget;
        }
    }

    // Initialisation data: the language chooser's items, none selected.
    if (auto* chooser = qobject_cast<QComboBox*>(GetDlgItem(dialog.comboBoxId))) {
        for (const char* item : dialog.comboBoxItems)
            chooser->addItem(QString::fromUtf8(item));
        chooser->setCurrentIndex(-1);
    }

    // The size comes from template units through the same base units as the controls. The window
    // is placed at the origin, then pulled inside the screen. Handlers are connected last, once
    // every control exists.
    resize(MapDialogRect(QRect(0, 0, dialog.width, dialog.height), baseUnits_).size());
    move(0, 0); // the template's position; the window is not centred
    KeepOnScreen(FrameMargins());
    ConnectMessageMap();
}

QWidget* CQuilletDlg::CreateControl(const DialogControlTemplate& row) {
    const QString text = QString::fromUtf8(row.text);
    const ControlClass cls = ClassOfControl(row.id);
    QWidget* widget = nullptr;

    switch (row.kind) {
    case DialogControlKind::DefaultPushButton:
    case DialogControlKind::PushButton: {
        QPushButton* button = nullptr;
        if (cls == ControlClass::RoundSkinButton)
            button = new CRoundSkinButton(this);
        else if (cls == ControlClass::SkinButton)
            button = new CSkinButton(this);
        else
            button = new QPushButton(this);
        button->setText(text);
        button->setAutoDefault(true);
        button->setDefault(row.kind == DialogControlKind::DefaultPushButton);
        widget = button;
        break;
    }
    case DialogControlKind::RadioButton: {
        auto* radio = new QRadioButton(text, this);
        // Exclusivity comes from the QButtonGroup that CreateFromTemplate puts the button in.
        radio->setAutoExclusive(false); // its button group decides
        widget = radio;
        break;
    }
    case DialogControlKind::GroupBox: {
        auto* box = new QGroupBox(text, this);
        box->setAlignment((row.styles & kStyleCenter) ? Qt::AlignHCenter : Qt::AlignLeft);
        widget = box;
        break;
    }
    case DialogControlKind::Text:
    case DialogControlKind::Bitmap: {
        QLabel* label = nullptr;
        if (cls == ControlClass::SkinLabel) {
            auto* skinned = new CSkinLabel(this);
            skinned->SetStaticStyle(StaticStyleOf(row));
            skinned->setText(text);
            label = skinned;
        } else {
            label = new QLabel(this);
            label->setTextFormat(Qt::PlainText);
        }
        // A skinned label places its text itself, so the alignment steps below apply only to plain
        // labels.
        if (cls == ControlClass::SkinLabel) {
            // The label places its text by its static style.
        } else if (row.kind == DialogControlKind::Bitmap) {
            label->setAlignment((row.styles & kStyleCenterImage) ? Qt::AlignCenter
                                                                 : Qt::AlignLeft | Qt::AlignTop);
            if (row.imageId != 0)
                label->setPixmap(QPixmap::fromImage(LoadBitmapResource(row.imageId)));
        } else {
            // For a text row, centre-image keeps the horizontal part of the alignment, centres it
            // vertically and turns wrapping off. Center plus CenterImage gives AlignHCenter |
            // AlignVCenter with no wrap.
            Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
            bool wrap = true;
            if (row.styles & kStyleCenter)
                align = Qt::AlignHCenter | Qt::AlignTop;
            if (row.styles & kStyleCenterImage) {
                align = (align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
                wrap = false;
            }
            if (row.styles & kStyleNoWordWrap)
                wrap = false;
            label->setAlignment(align);
            label->setWordWrap(wrap);
            label->setText(StaticDisplayText(text));
        }
        if (row.styles & kStyleSunken) {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label->setLineWidth(1);
        }
        widget = label;
        break;
    }
    case DialogControlKind::Trackbar: {
        auto* slider = new CSkinSlider(this);
        slider->setRange(0, 100);
        slider->setTickPosition(QSlider::NoTicks);
        widget = slider;
        break;
    }
    case DialogControlKind::Edit: {
        auto* edit = new QLineEdit(this);
        edit->setFrame((row.styles & kStyleBorder) != 0);
        widget = edit;
        break;
    }
    case DialogControlKind::DropDownList: {
        auto* combo = new QComboBox(this);
        combo->setEditable(false);
        widget = combo;
        break;
    }
    }

    // Only the interactive kinds take focus, and CreateFromTemplate builds the tab order from
    // this.
    switch (row.kind) {
    case DialogControlKind::DefaultPushButton:
    case DialogControlKind::PushButton:
    case DialogControlKind::RadioButton:
    case DialogControlKind::Trackbar:
    case DialogControlKind::Edit:
    case DialogControlKind::DropDownList:
        widget->setFocusPolicy(Qt::StrongFocus);
        break;
    default:
        widget->setFocusPolicy(Qt::NoFocus);
        break;
    }

    // Id 1003, for example, gets the object name "IDC_1003". The geometry is mapped from dialog
    // units through baseUnits_.
    widget->setProperty(kControlIdProperty, row.id);
    widget->setObjectName(QStringLiteral("IDC_%1").arg(row.id));
    widget->setGeometry(MapDialogRect(QRect(row.x, row.y, row.width, row.height), baseUnits_));
    if (!row.shown)
        widget->hide(); // explicitly hidden: showing the window does not show it
    return widget;
}

// Always returns true. The still context is published again after every exchange in either
// direction.
bool CQuilletDlg::UpdateData(bool saveAndValidate) {
    DoDataExchange(saveAndValidate);
    PublishStillContext(); // the radio members may have changed
    return true;
}

// The film type comes from the property table's Roll row, not from m_filmTypeIndex. The fields are
// written under the same mutex that StillContextNow takes, so a reader never sees half an update.
void CQuilletDlg::PublishStillContext() {
    std::lock_guard lock(stillContextMutex_);
    stillContext_.filmSize = m_filmSizeIndex;
    stillContext_.resolution = m_resolutionIndex;
    stillContext_.filmType = propertyTable_.Row(kCameraControlInterface, CameraControl_Roll).value;
    stillContext_.deviceGeneration = deviceGeneration_;
    if (m_stillFrameInfo) {
        stillContext_.width = m_stillFrameInfo->width;
        stillContext_.height = m_stillFrameInfo->height;
    }
}

// Returns a copy made under the lock, so the streaming thread works on one consistent set of
// values.
CQuilletDlg::StillContext CQuilletDlg::StillContextNow() const {
    std::lock_guard lock(stillContextMutex_);
    return stillContext_;
}

// Looks the control up only while the member is still null, so later exchanges keep the first
// binding. In debug builds it asserts when the id is missing or the control is not a T.
template <class T> void CQuilletDlg::BindControl(int id, T*& member) {
    if (!member)
        member = qobject_cast<T*>(GetDlgItem(id));
    Q_ASSERT_X(member, "BindControl", "control missing or of another class");
}

// An unknown firstId changes nothing and leaves `index` untouched. When saving, checkedId() gives
// −1 if no button is checked.
void CQuilletDlg::ExchangeRadio(bool save, int firstId, int& index) {
    const auto it = radioGroups_.find(firstId);
    if (it == radioGroups_.end())
        return;
    QButtonGroup* group = it->second;
    if (save) {
        index = group->checkedId();
        return;
    }
    if (QAbstractButton* button = group->button(index)) {
        button->setChecked(true);
        return;
    }
    // No button of that index: none is selected.
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons())
        button->setChecked(false);
    group->setExclusive(true);
}

// A missing control or one that is not a line edit leaves both the control and `value` unchanged.
void CQuilletDlg::ExchangeText(bool save, int id, QString& value) {
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id));
    if (!edit)
        return;
    if (save)
        value = edit->text();
    else
        edit->setText(value);
}

// The radio groups are found by their first button's id, so each id here must be a group's first
// row. The strip loop binds kStripSlotCount slots into the 12-element m_stripButtons.
void CQuilletDlg::DoDataExchange(bool saveAndValidate) {
    const bool save = saveAndValidate;
    ExchangeRadio(save, IDC_FILM_SLIDE, m_filmTypeIndex);
    ExchangeRadio(save, IDC_RESOLUTION_STANDARD, m_resolutionIndex);
    ExchangeRadio(save, IDC_FILM_SIZE_135, m_filmSizeIndex);
    BindControl(IDC_LANGUAGE, m_languageChooser);
    ExchangeText(save, IDC_SAVE_FOLDER, m_saveFolder);
    BindControl(IDC_STATUS, m_statusLabel);
    BindControl(IDC_LIVE_PICTURE, m_livePictureLabel);
    BindControl(IDC_NO_DEVICE_LABEL, m_noDeviceLabel);
    BindControl(IDC_VIEW_PICTURE, m_pictureControl);
    ExchangeRadio(save, IDC_FORMAT_JPG, m_fileFormatIndex);
    BindControl(IDC_SLIDER_BRIGHTNESS, m_brightnessSlider);
    BindControl(IDC_SLIDER_SATURATION, m_saturationSlider);
    BindControl(IDC_SLIDER_CONTRAST, m_contrastSlider);
    BindControl(IDC_SLIDER_RED, m_redSlider);
    BindControl(IDC_SLIDER_GREEN, m_greenSlider);
    BindControl(IDC_SLIDER_BLUE, m_blueSlider);
    BindControl(IDC_SCAN, m_scanButton);
    BindControl(IDC_BROWSE, m_browseButton);
    BindControl(IDC_MIRROR, m_mirrorButton);
    BindControl(IDC_ROTATE, m_rotateButton);
    BindControl(IDC_DELETE, m_deleteButton);
    BindControl(IDC_SAVE, m_saveButton);
    for (int i = 0; i < kStripSlotCount; ++i)
        BindControl(IDC_STRIP_FIRST + i, m_stripButtons[static_cast<std::size_t>(i)]);
}

// Every member pointer used below is bound by UpdateData(false), so nothing may use them before
// it. The minimum size is taken from the first size only if none was set earlier. OnGetMinMaxInfo
// only raises it. Returns false.
bool CQuilletDlg::OnInitDialog() {
    // The framework's part: load the dynamic layout from where the controls
    // stand now, then the first transfer, which binds the members.
    LoadLayout();
    UpdateData(false);

    setWindowIcon(m_windowIcon);

    if (m_minWindowWidth == 0 && m_minWindowHeight == 0) {
        m_minWindowWidth = width();
        m_minWindowHeight = height();
    }
    QSize minTrackSize = minimumSize();
    OnGetMinMaxInfo(minTrackSize);
    setMinimumSize(minTrackSize);

    setWindowTitle(QString::fromUtf8(kWindowTitle));
    EnableControlsForDevice();
    m_statusLabel->setText(QString());

    m_noDeviceLabel->SetForegroundColor(ToColorRef(QColor::fromRgb(kNoDeviceTextColor)));
    m_noDeviceLabel->SetPointSize(kNoDevicePointSize);

    for (CRoundSkinButton* button : {m_scanButton, m_browseButton, m_mirrorButton, m_rotateButton,
                                     m_deleteButton, m_saveButton}) {
        button->EnableBorder(true, true);
        button->SetStateColor(CSkinButton::HoverBack, RGB(255, 128, 0), true);
        button->SetStateColor(CSkinButton::NormalBack, GetSysColor(COLOR_3DLIGHT), true);
    }

    InitImageStrip();
    m_stripButtons[0]->setFocus();
    ApplyLocalizedTexts();

    ComPtr<IBaseFilter> filter;
    // A scanner found at start-up is opened straight away. Otherwise the window stays in its
    // no-device state until OnDeviceChange reacts.
    if (FindScannerDevice(QString(), &m_devicePath, &filter))
        OpenDevice(filter.get());

    // The handler captures `this`. The destructor unregisters it through notifier_ before the
    // window goes.
    notifier_ = &SystemDeviceNotifier();
    m_deviceNotification = notifier_->Register(
        [this](std::uint32_t event, const DeviceBroadcast* data) { OnDeviceChange(event, data); });
    return false;
}

void CQuilletDlg::OnOK() {
    // The OK command never ends the window.
}

// QDialog::accept would end exec(). Routing it to OnOK keeps Enter and the default button from
// closing the window.
void CQuilletDlg::accept() {
    OnOK();
}

// A string that fails to load leaves the control's current text in place.
void CQuilletDlg::ApplyLocalizedTexts() {
    for (const auto& [controlId, stringId] : kLocalizedTexts) {
        if (const auto text = LoadLocalizedText(static_cast<std::uint32_t>(stringId)))
            SetDlgItemText(controlId, *text);
    }
    if (const auto text = LoadLocalizedText(IDS_CONNECT_SCANNER))
        m_noDeviceLabel->SetLabelText(*text);
    m_statusLabel->setText(QString());
}

// Walks every descendant. Tagged controls follow `open` except the six in kAlwaysLeftAlone.
// Untagged widgets follow it only inside the live-picture control, and any other untagged widget
// is left as it is. When no scanner is open, every property row is disabled whatever its flag
// says.
void CQuilletDlg::EnableControlsForDevice() {
    const bool open = m_openDevice != nullptr;
    QWidget* livePicture = GetDlgItem(IDC_LIVE_PICTURE);
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (const auto id = ControlIdOf(widget)) {
            if (!IsAlwaysLeftAlone(*id))
                widget->setEnabled(open);
        } else if (livePicture && livePicture->isAncestorOf(widget)) {
            // The live-picture window the renderer places inside 1001.
            widget->setEnabled(open);
        }
    }
    // A row the film type greys, or that the device lacks, stays greyed.
    if (open)
        EnablePropertyControls();
}

// The slots are laid side by side from slot 0's rectangle, each moved by its width. If slot 0 is
// at x = 10 and 60 wide, the second lands at x = 70 and the third at x = 130.
void CQuilletDlg::InitImageStrip() {
    QRect rect = m_stripButtons[0]->geometry();
    for (CSkinButton* button : m_stripButtons) {
        button->EnableBorder(false, true);
        // The placeholder alone: it shows in every state. Each button gets its own.
        button->SetIcons(LoadIconResource(IDI_EMPTY_SLOT));
        button->SetPressedShift(0, 0, true);
        button->setGeometry(rect);
        button->update();
        rect.translate(rect.width(), 0);
        button->SetStateColor(CSkinButton::HoverBack, RGB(0, 200, 255), true);
        button->SetStateColor(CSkinButton::NormalBack, RGB(93, 93, 93), true);
        button->SetStateColor(CSkinButton::FocusBack, RGB(93, 93, 93), true);
    }
    // Slot 0's normal background, read back after all the slots were given the same colour.
    m_stripNormalBackground = m_stripButtons[0]->GetStateColor(CSkinButton::NormalBack);

    // m_viewRect is in global screen coordinates. The blank picture is filled opaque and converted
    // to RGB32 at the control's size.
    m_viewRect = QRect(m_pictureControl->mapToGlobal(QPoint(0, 0)), m_pictureControl->size());
    QImage picture(m_viewRect.size(), QImage::Format_ARGB32);
    picture.fill(kBlankViewColor);
    m_blankViewPicture = picture.convertToFormat(QImage::Format_RGB32);
    m_pictureControl->setPixmap(QPixmap::fromImage(m_blankViewPicture));
}

// Only raises the size to the recorded minimum; a larger size is left unchanged.
void CQuilletDlg::OnGetMinMaxInfo(QSize& minTrackSize) const {
    if (minTrackSize.width() < m_minWindowWidth)
        minTrackSize.setWidth(m_minWindowWidth);
    if (minTrackSize.height() < m_minWindowHeight)
        minTrackSize.setHeight(m_minWindowHeight);
}

// The layout is skipped while the window is minimized, but the preview is refreshed for every size
// type.
void CQuilletDlg::OnSize(int type, int cx, int cy) {
    if (type != SIZE_MINIMIZED)
        layout_.Apply(QSize(cx, cy));
    ShowPreview(true);
}

// Minimized is tested before maximized, so a window that is both is reported as SIZE_MINIMIZED.
void CQuilletDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int type = isMinimized()   ? SIZE_MINIMIZED
                     : isMaximized() ? SIZE_MAXIMIZED
                                     : SIZE_RESTORED;
    OnSize(type, event->size().width(), event->size().height());
}
