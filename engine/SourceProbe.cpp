#include "engine/SourceProbe.h"

#include <cstdio>

#include "engine/OutputHead.h"
#include "engine/PathText.h"

namespace {

// Position where the file-name component of `path` starts.
size_t FileNameStart(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? 0 : slash + 1;
}

// Length of `path` without the last extension of its file name.
size_t StemEnd(const std::wstring& path) {
    const size_t start = FileNameStart(path);
    const size_t dot = path.find_last_of(L'.');
    return dot == std::wstring::npos || dot < start ? path.size() : dot;
}

}  // namespace

std::wstring BaseNameOf(const std::wstring& path) {
    const size_t start = FileNameStart(path);
    return path.substr(start, StemEnd(path) - start);
}

std::wstring IndexPathFor(const std::wstring& dataPath) {
    return dataPath.substr(0, StemEnd(dataPath)) + L".zoi";
}

bool ProbeSourceFile(ConvertJob& job, const ComponentFactories& components) {
    IRlomfFile* reader = nullptr;
    components.createReader(&reader);
    char* dataPath = nullptr;
    char* indexPath = nullptr;
    WideToOem(job.dataPath, &dataPath);
    WideToOem(job.indexPath, &indexPath);
    const int opened = reader->OpenFile(dataPath, indexPath, 0);
    delete[] dataPath;
    delete[] indexPath;
    if (opened == 1) {
        const SourceFileHead* head = reader->GetHead();
        job.width = head->imageWidth;
        job.height = head->imageHeight;
        reader->CloseFile();
    }
    reader->Release();
    return opened == 1;
}

std::string SizeText(int width, int height) {
    char text[96];
    if (IsHalvedWidth(width)) {
        std::snprintf(text, sizeof text, "%d X %d ->(%d X %d )", width, height, width / 2,
                      height / 2);
    } else {
        std::snprintf(text, sizeof text, "%d X %d", width, height);
    }
    return text;
}
