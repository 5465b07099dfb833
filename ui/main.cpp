// ZOVAZiviConvert: the dialog that converts ZOVA sources to ZIVI files.
//   ZOVAZiviConvert [--output DIR] [FILE.zova|FOLDER...]

#include <cstdio>

#include "ui/StartArguments.h"
#include "ui/ZOVAZiviConvertApp.h"
#include "zovazivi/Version.h"

int main(int argc, char** argv) {
    // --version and --help need no display: answer them before Qt starts.
    const StartArguments early = ParseStartArguments(argc, argv);
    if (early.version) {
        std::printf("ZOVAZiviConvert %s\n", ZOVAZIVI_VERSION);
        return 0;
    }
    if (early.help) {
        std::fputs(kStartUsage, stdout);
        return 0;
    }
    CZOVAZiviConvertApp app(argc, argv);
    // QApplication has taken its own options (-platform and the like) out.
    const StartArguments args = ParseStartArguments(argc, argv);
    if (!args.valid) {
        std::fprintf(stderr, "ZOVAZiviConvert: %s\n%s", args.error.c_str(), kStartUsage);
        return 2;
    }
    app.SetStartArguments(args);
    app.InitInstance();
    return 0;
}
