// The writer library as a program of its own, for tests that run it under
// strace with injected failures or kills, as another user, or on a file
// system of its own.
//
//   writer_helper DATA INDEX IMAGES IMAGE_SIZE
//     A one-file batch: sweeps the folder of DATA, then writes one pair. The
//     exit code tells: 10 + Final's result, +2 when a save failed, 5 when no
//     writer was created. A failure and the refused files are printed on
//     stderr at the end ("failure: ERRNO TEXT", "refused: TEXT"), nothing
//     else (writes are what fail).
//   writer_helper record DIR DATA_FINAL INDEX_FINAL DATA_TEMP INDEX_TEMP
//                 [DATA_BACKUP INDEX_BACKUP]
//     Writes a commit record of those names into DIR under the pair's key,
//     as a converter that ended part way leaves it.
//   writer_helper key DATA_FINAL INDEX_FINAL
//     Prints the pair's key.
//   writer_helper hold FILE
//     Creates FILE when needed, holds a write lock on it (a process lock,
//     which tells its holder), prints "held" and waits until killed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "components/OutputWriter.h"
#include "components/PairCommit.h"

namespace {

std::string Folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void Print(const WriterReport& report) {
    std::string text;
    if (!report.failure.empty())
        text += "failure: " + std::to_string(report.error) + " " + report.failure + "\n";
    for (const std::string& refused : report.refused)
        text += "refused: " + refused + "\n";
    if (!text.empty())
        (void)!::write(2, text.data(), text.size());
}

int WritePair(char** argv) {
    const int images = std::atoi(argv[2]);
    const auto size = static_cast<size_t>(std::atol(argv[3]));
    WriterReport report;
    const WriterContext context{nullptr, &report};
    SweepOutputFolder(Folder(argv[0]).c_str(), context);
    WlomfFile* writer = CreateWriterIn(argv[0], argv[1], context);
    if (writer == nullptr) {
        Print(report);
        return 5;
    }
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
    const int result = 10 + writer->Final() + (saveFailed ? 2 : 0);
    Print(report);
    return result;
}

int WriteRecord(int argc, char** argv) {
    paircommit::CommitNames names;
    names.dataFinal = argv[1];
    names.indexFinal = argv[2];
    names.dataTemp = argv[3];
    names.indexTemp = argv[4];
    if (argc == 7) {
        names.dataBackup = argv[5];
        names.indexBackup = argv[6];
    }
    const std::string path =
        std::string(argv[0]) + "/" + paircommit::RecordName(paircommit::PairKey(argv[1], argv[2]));
    const std::vector<unsigned char> bytes = paircommit::EncodeRecord(names);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::perror(path.c_str());
        return 1;
    }
    ::close(fd);
    return 0;
}

int Hold(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) {
        std::perror(path);
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "record" && (argc == 7 || argc == 9))
        return WriteRecord(argc - 2, argv + 2);
    if (mode == "key" && argc == 4) {
        std::printf("%s\n", paircommit::PairKey(argv[2], argv[3]).c_str());
        return 0;
    }
    if (mode == "hold" && argc == 3)
        return Hold(argv[2]);
    if (argc == 5)
        return WritePair(argv + 1);
    return 64;
}
