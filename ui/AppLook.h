// The look that the program's windows share: its icon and the dialogs' font.
#pragma once

#include <QFont>
#include <QIcon>

// The program's icon in all its sizes.
QIcon AppIcon();

// The font of both dialogs: the desktop's font at 9 points.
QFont DialogFont();
