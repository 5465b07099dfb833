/*
 * Builds the About box with its positions given in dialog units, so the labels and the button
 * scale with the 9-point dialog font. The OK button is the default and accepts the dialog.
 */
#include "ui/AboutDlg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "ui/AppLook.h"
#include "ui/DialogUnits.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("关于 ZOVA转ZIVI"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFont(DialogFont());
    setWindowIcon(AppIcon());
    // The units are taken from font() after setFont, so they follow the dialog font rather than
    // the parent's.
    const DialogUnits du(font());

    m_picture = new QLabel(this);
    m_picture->setGeometry(du.Rect(14, 14, 20, 20));
    m_picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_picture->setPixmap(AppIcon().pixmap(QSize(32, 32)));

    m_title = new QLabel(QStringLiteral("ZOVA到ZIVI格式转化，3.0 版"), this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setGeometry(du.Rect(42, 14, 114, 8));

    m_version =
        new QLabel(QStringLiteral("程序版本 %1").arg(QApplication::applicationVersion()), this);
    m_version->setTextFormat(Qt::PlainText);
    m_version->setGeometry(du.Rect(42, 26, 114, 8));

    m_btnOk = new QPushButton(QStringLiteral("确定"), this);
    m_btnOk->setGeometry(du.Rect(113, 41, 50, 14));
    m_btnOk->setDefault(true);
    connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);

    // The size is fixed, to match the fixed-size hint set on the window above.
    setFixedSize(du.Size(170, 62));
}
