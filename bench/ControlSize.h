#pragma once

#include "platform/DialogUnits.h"
#include "resources/DialogTemplate.h"

#include <QRect>
#include <QSize>

#include <cstdlib>

// A control's size in pixels, as the main dialog template makes it.
inline QSize ControlPixelSize(int id) {
    const DialogTemplate& dialog = MainDialogTemplate();
    const DialogControlTemplate* row = FindDialogControl(dialog, id);
    if (!row)
        std::abort();
    return MapDialogRect(QRect(row->x, row->y, row->width, row->height),
                         DialogBaseUnitsForFont(DialogFont(dialog.fontPointSize)))
        .size();
}
