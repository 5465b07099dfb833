#include "components/ZovaReader.h"

#include <cstring>

ZovaReader::ZovaReader() {
    std::memset(&head_, 0, sizeof head_);
}

int ZovaReader::OpenFile(const char* dataPath, const char* indexPath, int /*mode*/) {
    CloseFile();
    error_.clear();
    if (dataPath == nullptr || indexPath == nullptr) {
        error_ = "no path given";
        return 0;
    }
    if (!data_.Open(dataPath, error_) || !index_.Open(indexPath, error_) ||
        !ReadZovaHead(data_, head_, error_) ||
        !ReadZovaIndex(index_, data_.Size(), table_, error_)) {
        CloseFile();
        return 0;
    }
    open_ = true;
    return 1;
}

int ZovaReader::GetFrameRange(FrameRange* range) {
    if (range == nullptr)
        return 0;
    std::memset(range, 0, sizeof *range);
    if (!open_)
        return 0;
    range->firstFrame = table_.firstFrame;
    range->lastFrame = table_.lastFrame;
    return 1;
}

int ZovaReader::ReadFrame(SourceFrame* frame, int frameNumber) {
    if (frame == nullptr || !open_)
        return 0;
    const ZovaIndexEntry* entry = FindZovaEntry(table_, frameNumber);
    if (entry == nullptr)
        return 0;
    if (!ReadZovaBlock(data_, *entry, block_, error_)) {
        // Keep memory flat after a failed read of a large block.
        if (block_.capacity() > (size_t{16} << 20))
            std::vector<unsigned char>().swap(block_);
        return 2;
    }
    FillSourceFrame(block_, *frame);
    return 1;
}

int ZovaReader::CloseFile() {
    data_.Close();
    index_.Close();
    table_ = ZovaIndex{};
    std::vector<unsigned char>().swap(block_);
    std::memset(&head_, 0, sizeof head_);
    open_ = false;
    return 1;
}

int ZIVI_CreateReaderLomFile(IRlomfFile** reader) {
    if (reader == nullptr)
        return 0;
    *reader = new ZovaReader();
    return 1;
}
