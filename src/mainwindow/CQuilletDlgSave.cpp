// Save and Browse: writing the strip's stills into the save folder and
// opening that folder in the file browser.

#include "mainwindow/CQuilletDlg.h"

#include "imagestore/BatchSave.h"
#include "platform/FileSystem.h"
#include "platform/Logging.h"
#include "platform/ShellDialogs.h"
#include "resources/ResourceIds.h"
#include "text/LocalizedStringLoader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>

#include <algorithm>
#include <memory>

namespace {

// A Save shorter than this shows no progress.
constexpr qint64 kProgressDelayMs = 500;

// The busy cursor for as long as a Save runs.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

std::vector<HRESULT> CQuilletDlg::WriteImageFiles(int count, const QString& folder,
                                                  const QDateTime& time, int format,
                                                  const SaveProgress& progress) {
    return SaveImageList(m_imageList, count, folder, time, format, progress);
}

void CQuilletDlg::OnSave() {
    FocusFirstSlot();
    UpdateData(true);
    const QDateTime time = saveClock_();
    // The records present now; stills that arrive meanwhile stay in the strip.
    const int total = static_cast<int>(m_imageList.size());
    const QString folder = m_saveFolder;

    std::vector<HRESULT> results;
    {
        const BusyCursor busy;
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QProgressDialog> dialog;
        const QString progressText = LoadLocalizedText(IDS_SAVE_PROGRESS).value_or(QString());
        const SaveProgress progress = [&](int done, int all) {
            if (!dialog && done < all && clock.elapsed() >= kProgressDelayMs) {
                dialog = std::make_unique<QProgressDialog>(this);
                dialog->setWindowTitle(QCoreApplication::applicationName());
                dialog->setCancelButton(nullptr);
                dialog->setWindowModality(Qt::WindowModal);
                dialog->setMinimumDuration(0);
                dialog->setRange(0, all);
                dialog->show();
            }
            if (dialog) {
                dialog->setLabelText(
                    QString(progressText)
                        .arg(QString::number(std::min(done + 1, all)), QString::number(all)));
                dialog->setValue(done);
            }
            // Repaint, and take in stills; the user's input waits for the end.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        };
        results = WriteImageFiles(total, folder, time, m_fileFormatIndex, progress);
    }
    if (released_)
        return; // the window closed meanwhile

    const auto firstFailure =
        std::find_if(results.begin(), results.end(), [](HRESULT hr) { return FAILED(hr); });
    if (firstFailure == results.end() && static_cast<int>(m_imageList.size()) <= total) {
        qCDebug(lcImages) << "saved" << total << "images in" << folder;
        ClearImageList();
        return;
    }
    const int select = RemoveSavedImages(m_imageList, results);
    // Nothing failed: the stills that arrived during the Save are left, the
    // newest selected as it was.
    RebuildStrip(select >= 0 ? select : static_cast<int>(m_imageList.size()) - 1);
    if (firstFailure == results.end())
        return;

    const auto failed =
        std::count_if(results.begin(), results.end(), [](HRESULT hr) { return FAILED(hr); });
    qCDebug(lcImages) << failed << "of" << total << "images not saved in" << folder
                      << SystemErrorMessage(*firstFailure);
    const QString text = LoadLocalizedText(IDS_SAVE_INCOMPLETE)
                             .value_or(QString())
                             .arg(QString::number(failed), QString::number(total), folder,
                                  SystemErrorMessage(*firstFailure));
    CurrentShellDialogs().ShowMessage(this, text, QCoreApplication::applicationName(),
                                      ShellDialogs::MessageIcon::Warning);
}

void CQuilletDlg::OnBrowse() {
    FocusFirstSlot();
    // The member as last exchanged; a folder not made yet opens its nearest
    // existing parent.
    const QString folder = NearestExistingFolder(m_saveFolder);
    qCDebug(lcWindow) << "opening" << folder << "for" << m_saveFolder;
    CurrentShellDialogs().OpenFolder(folder);
}
