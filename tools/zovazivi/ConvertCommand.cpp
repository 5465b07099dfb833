#include "tools/zovazivi/Commands.h"

void AddConvertCommand(CLI::App& app, int& exitCode) {
    auto* command = app.add_subcommand("convert", "(not built yet)");
    command->callback([&exitCode] { exitCode = 2; });
}
