// The two pickers of the main dialog. The dialog asks this object, so that
// tests can answer in place of a person.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

class FilePickers {
  public:
    virtual ~FilePickers() = default;

    // The ZOVA data files picked, as full paths in the order the picker gives
    // them; empty when the picker was cancelled.
    virtual QStringList PickSourceFiles(QWidget* owner);

    // The folder picked, without a trailing separator (except "/"); a null
    // string when the picker was cancelled.
    virtual QString PickOutputFolder(QWidget* owner);
};

// `folder` without trailing separators; "/" stays as it is.
QString FolderText(const QString& folder);
