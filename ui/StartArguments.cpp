/*
 * Turns argv into StartArguments, scanning left to right. Each argument is either a path, kept as
 * the bytes given, or an option. The first bad option stops the scan: valid becomes false, error
 * says why, and the fields read so far stay filled. kStartUsage is the text shown for --help and
 * after such an error.
 */
#include "ui/StartArguments.h"

#include <string_view>

const char kStartUsage[] =
    "usage: ZOVAZiviConvert [--output DIR] [FILE.zova|FOLDER...]\n"
    "  --output DIR   the folder the ZIVI files are written to\n"
    "  FILE.zova      added to the list as if picked; a FOLDER adds the .zova\n"
    "                 files directly inside it\n"
    "  --version      print the version and exit\n";

StartArguments ParseStartArguments(int argc, const char* const* argv) {
    StartArguments args;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-", an empty argument and anything after "--" all count as paths; for example,
        // "-- --version" adds the path "--version".
        if (!options || arg.empty() || arg[0] != '-' || arg == "-") {
            args.paths.emplace_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "--version") {
            args.version = true;
        } else if (arg == "--help" || arg == "-h") {
            args.help = true;
        } else if (arg == "--output" || arg.starts_with("--output=")) {
            std::string_view value;
            if (arg == "--output") {
                // "--output" as the last argument has no folder to take.
                if (i + 1 >= argc) {
                    args.valid = false;
                    args.error = "--output needs a folder";
                    return args;
                }
                value = argv[++i];
            } else {
                value = arg.substr(std::string_view("--output=").size());
            }
            // An empty value, from "--output=" or an empty next argument, is refused the same way;
            // a later --output replaces an earlier one.
            if (value.empty()) {
                args.valid = false;
                args.error = "--output needs a folder";
                return args;
            }
            args.hasOutput = true;
            args.outputDir = std::string(value);
        } else {
            args.valid = false;
            args.error = "unknown option " + std::string(arg);
            return args;
        }
    }
    return args;
}
