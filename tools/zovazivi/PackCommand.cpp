#include "tools/zovazivi/Commands.h"

void AddPackCommand(CLI::App& app, int& exitCode) {
    auto* command = app.add_subcommand("pack", "(not built yet)");
    command->callback([&exitCode] { exitCode = 2; });
}
