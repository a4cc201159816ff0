#pragma once

#include <QApplication>
#include <QPalette>

// Restores the application palette when a test changed it.
class PaletteGuard {
public:
    PaletteGuard() : saved_(QApplication::palette()) {}
    PaletteGuard(const PaletteGuard&) = delete;
    PaletteGuard& operator=(const PaletteGuard&) = delete;
    ~PaletteGuard() {
        QApplication::setPalette(saved_);
        QCoreApplication::processEvents();
    }

private:
    QPalette saved_;
};
