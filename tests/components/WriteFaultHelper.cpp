// Writes one ZIVI pair through the writer library, for the write-fault test,
// which runs it under strace with injected failures. Prints nothing (writes
// are what fail); the exit code tells: 10 + Final's result, +2 when a save
// failed, 5 when no writer was created.
//   write_fault_helper DATA INDEX IMAGES IMAGE_SIZE
#include <cstdlib>
#include <vector>

#include "components/OutputWriter.h"

int main(int argc, char** argv) {
    if (argc != 5)
        return 64;
    const int images = std::atoi(argv[3]);
    const auto size = static_cast<size_t>(std::atol(argv[4]));
    WlomfFile* writer = CreateWriter(argv[1], argv[2]);
    if (writer == nullptr)
        return 5;
    UniversalTrackInfo_Ex head{};
    head.signature[0] = 'z';
    head.signature[1] = 'i';
    head.signature[2] = 'v';
    head.signature[3] = 'i';
    head.version = 2;
    writer->SetFileHead(&head);
    std::vector<unsigned char> jpeg(size, 0x5A);
    bool saveFailed = false;
    for (int i = 0; i < images; ++i) {
        TrackImageJPG_ image{};
        image.jpegData = jpeg.data();
        image.jpegSize = static_cast<uint32_t>(jpeg.size());
        image.intA = i;
        saveFailed = saveFailed || writer->SaveImage(&image) < 0;
    }
    return 10 + writer->Final() + (saveFailed ? 2 : 0);
}
