// Save and Browse through the window, with stills from the virtual scanner;
// the files are read back with TurboJPEG and libtiff.

#include "StripWindowFixture.h"
#include "common/FileAccess.h"

#include "platform/imaging/Jpeg.h"
#include "platform/imaging/Tiff.h"
#include "platform/devices/virtual/VirtualScannerProfiles.h"
#include "platform/devices/virtual/VirtualScene.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace std::chrono_literals;

namespace {

// Every Save is given this time through SetSaveTime, so each file name begins with the same
// fourteen-digit stamp that the expected lists below spell out, followed by _01, _02 and so on.
const QDateTime kSaveTime(QDate(2024, 3, 5), QTime(14, 30, 12));

// Decodes a strip record's stored JPEG bytes and brings them to RGB32, so that the result can be
// cropped with copy and compared with Difference against a saved file.
QImage DecodeStill(const ImageRecord& record) {
    return DecodeJpeg(reinterpret_cast<const std::uint8_t*>(record.bytes.constData()),
                      static_cast<std::size_t>(record.bytes.size()))
        .convertToFormat(QImage::Format_RGB32);
}

// A file that cannot be opened gives a null image, so a missing file fails the size checks that
// follow instead of stopping the test.
QImage ReadJpegFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return DecodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                      static_cast<std::size_t>(bytes.size()));
}

// Mean and largest absolute difference per channel of two same-size images.
std::pair<double, int> Difference(const QImage& a, const QImage& b) {
    // Both sides are brought to RGB32 so that pixel() returns comparable values; the loops walk
    // a's size, so b must be at least as large.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    int largest = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
                sum += std::abs(d);
                largest = std::max(largest, std::abs(d));
            }
        }
    // The sum covers three channels of every pixel: a 2x1 pair whose only difference is 3 in one
    // red value gives 3 / 6 = 0.5 as the mean and 3 as the largest.
    return {sum / (3.0 * x.width() * x.height()), largest};
}

// Folders are listed as well as files, so a directory standing where a file would go, as in the
// partial-failure test, also shows up; entries come sorted by name.
QStringList FilesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

class WindowSaveTest : public StripWindowTest {
protected:
    // Opens the window with the virtual scanner, pins the save time and types the folder into the
    // edit box; nothing is exchanged into the dialog's data here.
    StripDialog& OpenForSave(const QString& folder) {
        StripDialog& dlg = Open();
        dlg.SetSaveTime(kSaveTime);
        static_cast<QLineEdit*>(Item(IDC_SAVE_FOLDER))->setText(folder);
        return dlg;
    }
    // setChecked does not emit clicked, so the choice is seen only where the window reads its
    // controls; the first test calls UpdateData(true) so that the next still is taken at the new
    // resolution.
    void Choose(int radioId) { static_cast<QAbstractButton*>(Item(radioId))->setChecked(true); }

    // The state a Save leaves: no stills, no selection (-1), the view back to the blank picture,
    // and every slot in the grey background of an empty slot, whereas a selected slot turns
    // magenta.
    void ExpectStripEmpty() {
        EXPECT_TRUE(dialog->Images().empty());
        EXPECT_EQ(dialog->Selected(), -1);
        EXPECT_EQ(dialog->View().convertToFormat(QImage::Format_RGB32), dialog->Blank());
        for (int slot = 0; slot < kStripSlotCount; ++slot)
            EXPECT_EQ(dialog->Slot(slot)->GetStateColor(CSkinButton::NormalBack), RGB(93, 93, 93));
    }

    QTemporaryDir temp;
};

// Three stills, the last at the high resolution, are each written once under one shared stamp, and
// the strip is reset afterwards.
TEST_F(WindowSaveTest, SaveWritesEveryStillAtItsSizeWithOneTimeStampAndEmptiesTheStrip) {
    // A folder two levels below one that exists: Save makes both.
    const QString folder = temp.filePath("Pictures/Marlune");
    // The trailing slash on the typed folder must not change the names or place of the files.
    StripDialog& dlg = OpenForSave(folder + "/");
    ASSERT_TRUE(ScanMany(2));
    Choose(IDC_RESOLUTION_HIGH); // the resolution in force when the third still arrives
    dlg.UpdateData(true);
    ASSERT_TRUE(ScanOne());
    // Resolution index 1 confirms that UpdateData carried the high choice to the third still.
    ASSERT_EQ(dlg.Images()[2].resolution, 1);
    const QImage still = DecodeStill(dlg.Images()[0]);

    Click(IDC_SAVE);
    EXPECT_EQ(FilesIn(folder), QStringList({"20240305143012_01.jpg", "20240305143012_02.jpg",
                                            "20240305143012_03.jpg"}));
    // Standard gives 2592x1744; the third still, taken at high resolution, comes out at 5184x3480.
    const QSize sizes[] = {{2592, 1744}, {2592, 1744}, {5184, 3480}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // arg(i + 1, 2, 10, '0') pads to two digits: i = 0 gives "_01".
        const QImage file = ReadJpegFile(
            folder + QStringLiteral("/20240305143012_%1.jpg").arg(i + 1, 2, 10, QLatin1Char('0')));
        EXPECT_EQ(file.size(), sizes[i]);
        if (i == 0) {
            // 135 Standard: rows 100 to 1843 of the still, pixel for pixel.
            const auto [mean, largest] = Difference(file, still.copy(0, 100, 2592, 1744));
            EXPECT_LT(mean, 1.0);
            EXPECT_LE(largest, 16);
        }
    }
    EXPECT_TRUE(shell.messages.empty());
    ExpectStripEmpty();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Saving the empty strip writes nothing and resets it all the same.
    Click(IDC_SAVE);
    // Still the three files from the first Save.
    EXPECT_EQ(FilesIn(folder).size(), 3u);
    ExpectStripEmpty();
}

// No press, four Rotates and two Mirrors must all leave the output unchanged; TIFF is lossless, so
// the largest difference must be exactly 0.
TEST_F(WindowSaveTest, FourRotatesOrTwoMirrorsGiveBackTheSavedOutput) {
    const QString folder = temp.path();
    StripDialog& dlg = OpenForSave(folder);
    Choose(IDC_FORMAT_TIFF); // lossless: the file is compared pixel for pixel
    const std::vector<std::pair<int, int>> cases = {
        {IDC_ROTATE, 0}, {IDC_ROTATE, 4}, {IDC_MIRROR, 2}};
    for (const auto& [id, presses] : cases) {
        SCOPED_TRACE(presses);
        // Each Save empties the strip, so the new still is always at index 0.
        ASSERT_TRUE(ScanOne());
        const QImage still = DecodeStill(dlg.Images()[0]);
        for (int i = 0; i < presses; ++i)
            Click(id);
        Click(IDC_SAVE);
        const QString name = folder + "/20240305143012_01.tif";
        const QImage file = LoadTiff(name);
        ASSERT_EQ(file.size(), QSize(2592, 1744));
        const auto [mean, largest] = Difference(file, still.copy(0, 100, 2592, 1744));
        EXPECT_EQ(largest, 0);
        // Each pass writes the same _01 name, so the file is removed before the next pass.
        EXPECT_TRUE(QFile::remove(name));
    }
    // One Rotate: the output is turned, 1744 x 2592.
    ASSERT_TRUE(ScanOne());
    Click(IDC_ROTATE);
    Click(IDC_SAVE);
    // A single Rotate turns the output a quarter, so width and height swap.
    EXPECT_EQ(LoadTiff(folder + "/20240305143012_01.tif").size(), QSize(1744, 2592));
}

// For each unwritable place, all three writes fail, every still stays in the strip untouched and
// one message gives the count, the folder and the reason.
TEST_F(WindowSaveTest, FailedWritesKeepTheirStillsAndSayWhyOnce) {
    UnwritablePlaces places;
    ASSERT_TRUE(places.Ready());
    for (const UnwritablePlaces::Case& c : places.Cases()) {
        SCOPED_TRACE(c.what);
        shell.messages.clear();
        StripDialog& dlg = OpenForSave(c.folder);
        ASSERT_TRUE(ScanMany(3));
        std::vector<const char*> before;
        for (const ImageRecord& record : dlg.Images())
            before.push_back(record.bytes.constData());
        {
            // The Save runs only while this object is alive.
            OrdinaryUserFileAccess ordinary;
            Click(IDC_SAVE);
        }
        ASSERT_EQ(dlg.Images().size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(dlg.Images()[i].bytes.constData(), before[i]);
        EXPECT_EQ(dlg.Selected(), 0);
        EXPECT_EQ(dlg.Slot(0)->GetStateColor(CSkinButton::NormalBack), RGB(243, 63, 247));
        EXPECT_EQ(dlg.Slot(2)->GetStateColor(CSkinButton::NormalBack), RGB(93, 93, 93));
        ASSERT_EQ(shell.messages.size(), 1u);
        EXPECT_EQ(shell.messages[0].first,
                  QStringLiteral("3 of 3 images could not be saved in the folder %1.\n"
                                 "Reason: %2\n"
                                 "The images that were not saved stay in the strip.")
                      .arg(c.folder, QString::fromUtf8(c.reason)));
        EXPECT_EQ(shell.messages[0].second, QCoreApplication::applicationName());
        // An existing folder is left empty; one that did not exist is not created.
        if (c.exists)
            EXPECT_TRUE(FilesIn(c.folder).isEmpty());
        else
            EXPECT_FALSE(QFileInfo(c.folder).isDir());
        // A fresh fixture for the next case, with new window, scanner and shell.
        TearDown();
        SetUp();
    }
}

// Directories named as the second and fourth files make only those two writes fail.
TEST_F(WindowSaveTest, OnlyTheStillsWhoseFilesFailedStayAndTheFirstIsSelected) {
    const QString folder = temp.path();
    // Where the second and fourth files go stands a folder.
    ASSERT_TRUE(QDir(folder).mkdir("20240305143012_02.jpg"));
    ASSERT_TRUE(QDir(folder).mkdir("20240305143012_04.jpg"));
    StripDialog& dlg = OpenForSave(folder);
    ASSERT_TRUE(ScanMany(4));
    std::vector<const char*> before;
    for (const ImageRecord& record : dlg.Images())
        before.push_back(record.bytes.constData());
    Click(IDC_SAVE);

    ASSERT_EQ(dlg.Images().size(), 2u);
    // The failed stills keep their order, second then fourth, and the first of them becomes the
    // selected one.
    EXPECT_EQ(dlg.Images()[0].bytes.constData(), before[1]);
    EXPECT_EQ(dlg.Images()[1].bytes.constData(), before[3]);
    EXPECT_EQ(dlg.Selected(), 0);
    EXPECT_EQ(dlg.Slot(0)->GetStateColor(CSkinButton::NormalBack), RGB(243, 63, 247));
    EXPECT_EQ(dlg.Slot(1)->GetStateColor(CSkinButton::NormalBack), RGB(93, 93, 93));
    EXPECT_EQ(ReadJpegFile(folder + "/20240305143012_01.jpg").size(), QSize(2592, 1744));
    EXPECT_EQ(ReadJpegFile(folder + "/20240305143012_03.jpg").size(), QSize(2592, 1744));
    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_TRUE(shell.messages[0].first.startsWith(
        QStringLiteral(
            "2 of 4 images could not be saved in the folder %1.\nReason: Is a directory\n")
            .arg(folder)))
        << shell.messages[0].first.toStdString();
}

// While a Save runs, a progress dialog without a cancel button and a wait cursor are shown, and a
// still that arrives then survives the Save's reset of the strip.
TEST_F(WindowSaveTest, ALongSaveShowsItsProgressAndKeepsStillsThatArriveMeanwhile) {
    const QString folder = temp.path();
    StripDialog& dlg = OpenForSave(folder);
    ASSERT_TRUE(ScanMany(2));

    QString label;
    bool cancelButton = true;
    bool busy = false;
    bool arrived = false;
    dlg.duringSave = [&](int done, int total, const SaveProgress& window) {
        // A non-empty label means the checks already ran, so they run once only, on the first
        // report.
        if (!label.isEmpty())
            return;
        // A slow disk: the same progress keeps being reported until the
        // window shows it.
        QProgressDialog* progress = nullptr;
        // Each pass repeats the window's own report until its progress dialog has become visible.
        WaitUntil([&] {
            window(done, total);
            progress = dlg.findChild<QProgressDialog*>();
            return progress && progress->isVisible();
        });
        ASSERT_NE(progress, nullptr);
        label = progress->labelText();
        cancelButton = !progress->findChildren<QPushButton*>().isEmpty();
        busy = QApplication::overrideCursor() &&
               QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        // A still that arrives now joins the strip.
        dlg.TriggerStill();
        arrived = WaitUntil([&] { return dlg.Images().size() == 3; });
    };
    Click(IDC_SAVE);

    // Either label is accepted, since the report that first brings the dialog up may be for the
    // first or the second image.
    EXPECT_TRUE(label == "Saving image 1 of 2" || label == "Saving image 2 of 2")
        << label.toStdString();
    EXPECT_FALSE(cancelButton);
    EXPECT_TRUE(busy);
    EXPECT_TRUE(arrived);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return !dlg.findChild<QProgressDialog*>(); }));
    // Only the two stills that were there at Save time are written; the third is not.
    EXPECT_EQ(FilesIn(folder), QStringList({"20240305143012_01.jpg", "20240305143012_02.jpg"}));
    // The still that came during the Save stays, selected; nothing is reported.
    ASSERT_EQ(dlg.Images().size(), 1u);
    EXPECT_EQ(dlg.Selected(), 0);
    EXPECT_TRUE(shell.messages.empty());
}

// Browse opens the exchanged folder if it exists, otherwise its nearest existing parent, and
// always one folder per click.
TEST_F(WindowSaveTest, BrowseOpensTheFolderOrItsNearestExistingParent) {
    StripDialog& dlg = OpenForSave(temp.path());
    (void)dlg;
    struct Case {
        QString folder;
        QString opened;
    };
    const std::vector<Case> cases = {
        {temp.path() + "/", temp.path()},
        {temp.path() + "/Marlune/2024/", temp.path()},
        {temp.path(), temp.path()},
    };
    for (const Case& c : cases) {
        static_cast<QLineEdit*>(Item(IDC_SAVE_FOLDER))->setText(c.folder);
        // Browse reads the exchanged value, so each case is exchanged before the click.
        dialog->UpdateData(true);
        shell.openedFolders.clear();
        Click(IDC_BROWSE);
        ASSERT_EQ(shell.openedFolders.size(), 1u);
        EXPECT_EQ(shell.openedFolders[0], c.opened);
    }
    // Browse uses the folder as last exchanged, not the edit box.
    static_cast<QLineEdit*>(Item(IDC_SAVE_FOLDER))->setText("/nowhere/typed");
    shell.openedFolders.clear();
    Click(IDC_BROWSE);
    ASSERT_EQ(shell.openedFolders.size(), 1u);
    // The last exchanged folder was the third case's temporary path.
    EXPECT_EQ(shell.openedFolders[0], temp.path());
}

// Luma samples on a grid of a picture's middle, away from the film's edges.
std::vector<double> LumaGrid(const QImage& image) {
    std::vector<double> samples;
    for (int gy = 1; gy < 16; ++gy)
        for (int gx = 1; gx < 16; ++gx) {
            const QRgb p = image.pixel(image.width() * (8 + gx * 2) / 48,
                                       image.height() * (8 + gy * 2) / 48);
            // Luma with the Rec. 601 weights.
            samples.push_back(0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p));
        }
    return samples;
}

// Pearson correlation of two sample lists of the same length: near 1 when the tones follow each
// other, near -1 when they run against each other.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const double n = static_cast<double>(a.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ma += a[i] / n;
        mb += b[i] / n;
    }
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    // The covariance sum over the square root of the product of both variance sums.
    return sab / std::sqrt(saa * sbb);
}

// A scanner whose driver offers no Roll: the stand-in takes the film type, so
// a Negative still is saved as a positive of the film that Slide saves as it
// is, at the Part's output size.
TEST_F(WindowSaveTest, ANegativeFromAScannerWithoutRollIsSavedAsAPositive) {
    // The no-roll profile is plugged by hand, with live frames off as in Open.
    auto config = VirtualScannerProfileConfig(QStringLiteral("no-roll"));
    ASSERT_TRUE(config);
    config->frameInterval = std::chrono::milliseconds(0);
    scanner = VirtualScanner::Plug(*config);
    dialog = std::make_unique<StripDialog>();
    dialog->show();
    QCoreApplication::processEvents();
    dialog->SetSaveTime(kSaveTime);
    const QString folder = temp.filePath("scans");
    static_cast<QLineEdit*>(Item(IDC_SAVE_FOLDER))->setText(folder);
    // Negative stays on offer even though the driver has no Roll.
    ASSERT_TRUE(Item(IDC_FILM_NEGATIVE)->isEnabled());

    Click(IDC_FILM_SLIDE);
    ASSERT_TRUE(ScanOne());
    // The still moved the next frame in: round the roll to the same one.
    for (int i = 1; i < FilmRollLength(); ++i)
        VirtualScannerProbe(*scanner).AdvanceFilm();
    Click(IDC_FILM_NEGATIVE);
    ASSERT_TRUE(ScanOne());
    Click(IDC_SAVE);
    ASSERT_EQ(FilesIn(folder),
              QStringList({"20240305143012_01.jpg", "20240305143012_02.jpg"}));
    const QImage film = ReadJpegFile(folder + "/20240305143012_01.jpg");
    const QImage positive = ReadJpegFile(folder + "/20240305143012_02.jpg");
    ASSERT_EQ(film.size(), QSize(2592, 1744));
    ASSERT_EQ(positive.size(), QSize(2592, 1744));
    // The film is an orange negative: red well above blue on average; the
    // positive has lost the mask (its red no longer leads), and its tones run
    // against the film's.
    auto meanOf = [](const QImage& image, int (*channel)(QRgb)) {
        double sum = 0;
        for (int y = 0; y < image.height(); y += 16)
            for (int x = 0; x < image.width(); x += 16)
                sum += channel(image.pixel(x, y));
        return sum / ((image.height() / 16.0) * (image.width() / 16.0));
    };
    const double filmLead = meanOf(film, qRed) - meanOf(film, qBlue);
    // The Slide save keeps the orange mask, with red at least 40 above blue.
    EXPECT_GT(filmLead, 40);
    // On the positive, red's lead over blue must have dropped by more than 40.
    EXPECT_LT(meanOf(positive, qRed) - meanOf(positive, qBlue), filmLead - 40);
    // Below -0.6: the positive's light and dark places are the film's reversed.
    EXPECT_LT(Correlation(LumaGrid(film), LumaGrid(positive)), -0.6);
}

} // namespace
