// The pickers of the main dialog and the file manager it opens. The dialog
// asks this object, so that tests can answer in place of a person.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

class QWidget;

class FilePickers {
  public:
    virtual ~FilePickers() = default;

    // The ZOVA data files picked, as full paths in the order the picker gives
    // them; empty when the picker was cancelled. The picker opens in
    // `startFolder` (when it is not empty).
    virtual QStringList PickSourceFiles(QWidget* owner, const QString& startFolder);

    // The folder picked, without a trailing separator (except "/"); a null
    // string when the picker was cancelled.
    virtual QString PickOutputFolder(QWidget* owner, const QString& startFolder);

    // Shows the folder (its path as bytes) in the desktop's file manager,
    // through xdg-open. When no program takes it (xdg-open is missing or
    // exits with an error, as it does when nothing handles folders), a
    // message box over `owner` says so and shows the path to copy. Returns
    // at once; xdg-open may take its time.
    virtual void OpenFolder(QWidget* owner, const std::string& folder);
};

// `folder` without trailing separators; "/" stays as it is.
QString FolderText(const QString& folder);
