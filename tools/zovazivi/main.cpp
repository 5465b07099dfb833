// zovazivi: the command-line front end of ZOVAZiviConvert.
#include <string>

#include "engine/TextEscape.h"
#include "tools/zovazivi/Commands.h"
#include "zovazivi/Version.h"

int main(int argc, char** argv) {
    CLI::App app{"ZOVA to ZIVI conversion from the command line", "zovazivi"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "zovazivi " ZOVAZIVI_VERSION);
    // A usage error may quote an argument: escaped, so that it stays one line.
    // Subcommands take this from the application as they are added.
    app.failure_message([](const CLI::App* command, const CLI::Error& e) {
        const std::string what = e.what();
        std::string text = CLI::FailureMessage::simple(command, e);
        return text.replace(0, what.size(), EscapedText(what));
    });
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
