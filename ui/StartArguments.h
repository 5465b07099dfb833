// The program's command line:
//   ZOVAZiviConvert [--output DIR] [FILE.zova|FOLDER...]
// Paths stay bytes, exactly as given.
#pragma once

#include <string>
#include <vector>

struct StartArguments {
    bool valid = true;
    std::string error;  // why not valid, for the usage message
    bool version = false;
    bool help = false;
    bool hasOutput = false;
    std::string outputDir;           // --output
    std::vector<std::string> paths;  // the files and folders to add, in order
};

// Reads argv[1..argc-1] (Qt's own options already taken out by QApplication).
StartArguments ParseStartArguments(int argc, const char* const* argv);

// The usage text printed for --help and after a wrong command line.
extern const char kStartUsage[];
