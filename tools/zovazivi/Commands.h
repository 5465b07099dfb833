// The subcommands of zovazivi. Each adds itself to the application; its
// callback stores the process exit code in `exitCode`.
#pragma once

#include <CLI/CLI.hpp>

void AddConvertCommand(CLI::App& app, int& exitCode);
void AddExtractCommand(CLI::App& app, int& exitCode);
void AddInfoCommand(CLI::App& app, int& exitCode);
void AddPackCommand(CLI::App& app, int& exitCode);
void AddReportCommand(CLI::App& app, int& exitCode);
void AddSampleCommand(CLI::App& app, int& exitCode);
void AddThumbnailCommand(CLI::App& app, int& exitCode);
