#include "tools/zovazivi/Commands.h"

void AddInfoCommand(CLI::App& app, int& exitCode) {
    auto* command = app.add_subcommand("info", "(not built yet)");
    command->callback([&exitCode] { exitCode = 2; });
}
