// Handlers of the message map whose behaviour arrives with the capture
// work. They are connected, and do nothing yet.

#include "mainwindow/CQuilletDlg.h"

// Sends the slider's position to the device property it stands for (capture work).
void CQuilletDlg::OnAdjustSlider(int /*code*/, int /*position*/, QSlider* /*slider*/) {}

// Restores every device property to its default (capture work).
void CQuilletDlg::ApplyDefaultProperties() {}

// Puts the Default/Custom choice back on Default (capture work).
void CQuilletDlg::OnCustomProperties() {}

// Film-type presets (capture work).
void CQuilletDlg::OnFilmTypeSlide() {}
void CQuilletDlg::OnFilmTypeNegative() {}
void CQuilletDlg::OnFilmTypeBlackWhite() {}

// Restarts capture with the formats of the film size (capture work).
void CQuilletDlg::OnFilmSize() {}

// Takes the resolution over into its member (capture work).
void CQuilletDlg::OnResolution() {}
