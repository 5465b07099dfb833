#include "ui/DialogSettings.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QHeaderView>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QString>
#include <QWidget>
#include <algorithm>

namespace {

const QString kOldGeometryKey = QStringLiteral("window/geometry");  // Qt's own form, read once
const QString kPositionKey = QStringLiteral("window/position");
const QString kSizeKey = QStringLiteral("window/size");
const QString kMaximizedKey = QStringLiteral("window/maximized");
const QString kColumnsKey = QStringLiteral("window/columns");
const QString kSourceFolderKey = QStringLiteral("folders/source");
const QString kOutputFolderKey = QStringLiteral("folders/output");

void FitOnScreen(QWidget& window) {
    // A window kept from a larger screen, or from one that is no longer
    // there, would open partly out of reach: it shrinks to fit, room left for
    // the frame, and comes up in the middle of the screen.
    const QScreen* screen = QGuiApplication::screenAt(window.geometry().center());
    if (screen == nullptr) {
        screen = window.screen();
    }
    const QRect available = screen->availableGeometry();
    if (available.contains(window.geometry())) {
        return;
    }
    const QSize frame(16, 48);
    window.resize(
        window.size().boundedTo(available.size() - frame).expandedTo(window.minimumSize()));
    window.move(available.center() - window.rect().center());
}

std::string Folder(const QString& key) {
    const QByteArray bytes = QSettings().value(key).toByteArray();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void SaveFolder(const QString& key, const std::string& folder) {
    QSettings().setValue(key, QByteArray(folder.data(), static_cast<qsizetype>(folder.size())));
}

}  // namespace

void RestoreWindow(QWidget& window) {
    const QSettings settings;
    const QSize size = settings.value(kSizeKey).toSize();
    const QByteArray oldGeometry = settings.value(kOldGeometryKey).toByteArray();
    if (size.isValid()) {
        window.setGeometry(
            QRect(settings.value(kPositionKey).toPoint(), size.expandedTo(window.minimumSize())));
        FitOnScreen(window);
        if (settings.value(kMaximizedKey).toBool()) {
            window.setWindowState(window.windowState() | Qt::WindowMaximized);
        }
    } else if (!oldGeometry.isEmpty() && window.restoreGeometry(oldGeometry)) {
        FitOnScreen(window);
    } else {
        // A first start: wide enough for the paths of a typical folder, in
        // the middle of the screen (where a dialog opens by itself).
        const int width = window.screen()->availableGeometry().width() * 2 / 3;
        window.resize(std::max(width, window.minimumWidth()), window.minimumHeight());
    }
}

bool RestoreColumns(QHeaderView& columns) {
    const QByteArray state = QSettings().value(kColumnsKey).toByteArray();
    if (state.isEmpty()) {
        return false;
    }
    columns.restoreState(state);
    return true;
}

void SaveWindow(const QWidget& window, const QHeaderView& columns) {
    QSettings settings;
    const QRect normal = window.isMaximized() ? window.normalGeometry() : window.geometry();
    settings.setValue(kPositionKey, normal.topLeft());
    settings.setValue(kSizeKey, normal.size());
    settings.setValue(kMaximizedKey, window.isMaximized());
    settings.remove(kOldGeometryKey);
    settings.setValue(kColumnsKey, columns.saveState());
}

std::string SavedSourceFolder() {
    return Folder(kSourceFolderKey);
}

std::string SavedOutputFolder() {
    return Folder(kOutputFolderKey);
}

void SaveSourceFolder(const std::string& folder) {
    SaveFolder(kSourceFolderKey, folder);
}

void SaveOutputFolder(const std::string& folder) {
    SaveFolder(kOutputFolderKey, folder);
}
