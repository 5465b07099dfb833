// The application: names, translation, icon, and the main dialog run modally.
#pragma once

#include <QApplication>
#include <QTranslator>
#include <utility>

#include "ui/StartArguments.h"

class CZOVAZiviConvertApp : public QApplication {
    Q_OBJECT

  public:
    // Sets the application's names and version and its window icon.
    CZOVAZiviConvertApp(int& argc, char** argv);

    // Loads Qt's own Chinese texts (the buttons of message boxes read "确定").
    // Returns false when the translation is not installed.
    bool LoadTranslation();

    // The whole program: the translation, then the main dialog, run modally
    // until it closes (closing waits for a running batch). Returns false, the
    // program ends when it returns.
    bool InitInstance();

    // Files and output folder of the command line, handed to the dialog
    // before it opens.
    void SetStartArguments(StartArguments args) { m_args = std::move(args); }

  private:
    QTranslator m_translator;
    StartArguments m_args;
};
