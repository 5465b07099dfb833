// The About box: the icon, the program's name and version, and "确定".
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QLabel* m_picture;
    QLabel* m_title;
    QLabel* m_version;
    QPushButton* m_btnOk;
};
