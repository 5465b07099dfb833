/*
 * Wraps the Qt file dialogs for picking source files and the output folder, and opens a folder by
 * running xdg-open as a child process. That process is parented to `owner`, and its errors come
 * back through signals. It is deleted once it fails to start or once it finishes. Either failure
 * opens a non-modal warning box with the path, and the user can select the text.
 */
#include "ui/FilePickers.h"

#include <QApplication>
#include <QByteArray>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>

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
    // The folder comes back without trailing separators, so "/data/out/" becomes "/data/out".
    return FolderText(folder);
}

void FilePickers::OpenFolder(QWidget* owner, const std::string& folder) {
    // Run here rather than through QDesktopServices, which reports success
    // whenever xdg-open could be started, even if it then found no program.
    // The folder goes as a file URL percent-encoded from the bytes, so that
    // a name that is not UTF-8 still reaches the file manager as it is on
    // disk.
    const QByteArray bytes(folder.data(), static_cast<qsizetype>(folder.size()));
    const QString url = QString::fromLatin1("file://" + bytes.toPercentEncoding("/"));
    // This text is only for the message; bytes that are not UTF-8 show there as replacement
    // characters.
    const QString shown = QString::fromUtf8(bytes);
    auto* process = new QProcess(owner);
    // All three streams go to the null device, so the child neither reads from nor writes into the
    // program's terminal.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const auto failed = [owner, shown] {
        auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(),
                                    QStringLiteral("没有程序能打开输出文件夹：\n\n") + shown,
                                    QMessageBox::Ok, owner);
        box->setTextFormat(Qt::PlainText);
        box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    QObject::connect(process, &QProcess::errorOccurred, owner,
                     [process, failed](QProcess::ProcessError error) {
                         // A process that fails to start emits no finished signal, so it is
                         // deleted here. Other errors are left to the finished handler.
                         if (error == QProcess::FailedToStart) {
                             process->deleteLater();
                             failed();
                         }
                     });
    QObject::connect(process, &QProcess::finished, owner,
                     [process, failed](int exitCode, QProcess::ExitStatus status) {
                         process->deleteLater();
                         // A crash also counts as failure, not only a non-zero exit code.
                         if (status != QProcess::NormalExit || exitCode != 0) {
                             failed();
                         }
                     });
    process->start(QStringLiteral("xdg-open"), {url});
}

QString FolderText(const QString& folder) {
    QString text = folder;
    // The loop stops at one character, so "/data/out//" becomes "/data/out" and "/" stays "/".
    while (text.size() > 1 && text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}
