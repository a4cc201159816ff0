// Handlers of the message map whose behaviour arrives with the image work.
// They are connected, and do nothing yet.

#include "mainwindow/CQuilletDlg.h"

// Asks the scanner for a still (image work).
void CQuilletDlg::OnScan() {}

// Selects a thumbnail slot (image work).
void CQuilletDlg::OnThumbnail(int /*id*/) {}

// Opens the save folder in the file browser (image work).
void CQuilletDlg::OnBrowse() {}

// Saves every still of the strip (image work).
void CQuilletDlg::OnSave() {}

// Orientation and removal of the selected still (image work).
void CQuilletDlg::OnMirror() {}
void CQuilletDlg::OnRotate() {}
void CQuilletDlg::OnDelete() {}

// Releases every stored still and its pictures (image work).
void CQuilletDlg::ReleaseImageList() {}
