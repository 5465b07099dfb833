#include "tools/zovazivi/Commands.h"

void AddSampleCommand(CLI::App& app, int& exitCode) {
    auto* command = app.add_subcommand("sample", "(not built yet)");
    command->callback([&exitCode] { exitCode = 2; });
}
