// zovazivi: the command-line front end of ZOVAZiviConvert.
#include "tools/zovazivi/Commands.h"
#include "zovazivi/Version.h"

int main(int argc, char** argv) {
    CLI::App app{"ZOVA to ZIVI conversion from the command line", "zovazivi"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "zovazivi " ZOVAZIVI_VERSION);
    int exitCode = 0;
    AddConvertCommand(app, exitCode);
    AddExtractCommand(app, exitCode);
    AddInfoCommand(app, exitCode);
    AddPackCommand(app, exitCode);
    AddReportCommand(app, exitCode);
    AddSampleCommand(app, exitCode);
    AddThumbnailCommand(app, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;  // usage errors exit with 2
    }
    return exitCode;
}
