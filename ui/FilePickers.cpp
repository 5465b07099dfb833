#include "ui/FilePickers.h"

#include <QFileDialog>

QStringList FilePickers::PickSourceFiles(QWidget* owner) {
    return QFileDialog::getOpenFileNames(owner, QStringLiteral("打开"), QString(),
                                         QStringLiteral("Velmora 数据文件(*.zova)"));
}

QString FilePickers::PickOutputFolder(QWidget* owner) {
    const QString folder =
        QFileDialog::getExistingDirectory(owner, QStringLiteral("请选择ZIVI输出路径:"));
    if (folder.isEmpty()) {
        return QString();
    }
    return FolderText(folder);
}

QString FolderText(const QString& folder) {
    QString text = folder;
    while (text.size() > 1 && text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}
