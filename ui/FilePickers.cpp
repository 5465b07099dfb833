#include "ui/FilePickers.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

QStringList FilePickers::PickSourceFiles(QWidget* owner, const QString& startFolder) {
    return QFileDialog::getOpenFileNames(owner, QStringLiteral("打开"), startFolder,
                                         QStringLiteral("Velmora 数据文件(*.zova)"));
}

QString FilePickers::PickOutputFolder(QWidget* owner, const QString& startFolder) {
    const QString folder = QFileDialog::getExistingDirectory(
        owner, QStringLiteral("请选择ZIVI输出路径:"), startFolder);
    if (folder.isEmpty()) {
        return QString();
    }
    return FolderText(folder);
}

void FilePickers::OpenFolder(const std::string& folder) {
    // Percent-encoded from the bytes, so that a name that is not UTF-8 still
    // reaches the file manager as it is on disk.
    const QByteArray bytes(folder.data(), static_cast<qsizetype>(folder.size()));
    QDesktopServices::openUrl(QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/")));
}

QString FolderText(const QString& folder) {
    QString text = folder;
    while (text.size() > 1 && text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}
