// ZOVAZiviConvert: the dialog that converts ZOVA sources to ZIVI files.

#include <cstdio>
#include <cstring>

#include "ui/ZOVAZiviConvertApp.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("ZOVAZiviConvert %s\n", ZOVAZIVI_VERSION);
            return 0;
        }
    }
    CZOVAZiviConvertApp app(argc, argv);
    app.InitInstance();
    return 0;
}
