/*
 * Builds the program icon from six PNG resources, one per size, and gives the 9-point dialog font.
 */
#include "ui/AppLook.h"

#include <QApplication>
#include <QSize>
#include <QString>

QIcon AppIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/ZOVAZiviConvert/icon-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QFont DialogFont() {
    QFont font = QApplication::font();
    font.setPointSize(9);
    return font;
}
