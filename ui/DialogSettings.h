// What the main dialog keeps between runs (QSettings): the window's place and
// size in device-independent pixels, so that they mean the same at any
// scale, and whether it was maximized; the list's column widths; the folders
// last used, as bytes. A window kept in Qt's own geometry form by an older
// version is taken up once and then saved in the new form.
#pragma once

#include <string>

class QHeaderView;
class QWidget;

// Gives `window` the place and size it was closed with, shrunk and centred
// when the screen cannot show them whole (a smaller or unplugged monitor);
// on a first start, two thirds of the screen wide and as low as it may be.
// `window` has its minimum size already.
void RestoreWindow(QWidget& window);

// Gives the list's columns the widths (and modes) they were closed with, as
// far as the header takes them. False when nothing was kept.
bool RestoreColumns(QHeaderView& columns);

// Keeps the window's place, size and state, and the columns' widths.
void SaveWindow(const QWidget& window, const QHeaderView& columns);

// The folder where the file picker opened a source last, and the output
// folder last set; empty when none was kept.
std::string SavedSourceFolder();
std::string SavedOutputFolder();
void SaveSourceFolder(const std::string& folder);
void SaveOutputFolder(const std::string& folder);
