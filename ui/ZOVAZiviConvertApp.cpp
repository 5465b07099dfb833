/*
 * Sets up the application and runs the program. The constructor registers the built-in resources,
 * names, version and icon. InitInstance loads Qt's Chinese texts, hands the command line's output
 * folder and paths to the main dialog, and runs it modally. SetStartArguments must come before
 * InitInstance for the arguments to reach the dialog.
 */
#include "ui/ZOVAZiviConvertApp.h"

#include <QLibraryInfo>
#include <QLocale>

#include "engine/PathText.h"
#include "ui/AppLook.h"
#include "ui/ZOVAZiviConvertDlg.h"
#include "zovazivi/Version.h"

static void InitAppResources() {
    Q_INIT_RESOURCE(ZOVAZiviConvert);
}

CZOVAZiviConvertApp::CZOVAZiviConvertApp(int& argc, char** argv) : QApplication(argc, argv) {
    InitAppResources();
    setApplicationName(QStringLiteral("ZOVAZiviConvert"));
    setApplicationVersion(QStringLiteral(ZOVAZIVI_VERSION));
    setOrganizationName(QStringLiteral("应用程序向导生成的本地应用程序"));
    setWindowIcon(AppIcon());
}

bool CZOVAZiviConvertApp::LoadTranslation() {
    if (!m_translator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                           QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    return installTranslator(&m_translator);
}

bool CZOVAZiviConvertApp::InitInstance() {
    // A missing translation is no error: the dialog still runs, with Qt's default texts.
    LoadTranslation();
    CZOVAZiviConvertDlg dlg;
    if (m_args.hasOutput) {
        dlg.SetOutputFolder(PathFromBytes(m_args.outputDir));
    }
    dlg.AddDroppedPaths(m_args.paths);
    dlg.exec();
    return false;
}
