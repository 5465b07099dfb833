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
    if (!OpenZovaPair(dataPath, indexPath, data_, index_, head_, table_, error_)) {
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
    blockHandedOut_ = false;
    if (frame == nullptr || !open_)
        return 0;
    const ZovaIndexEntry* entry = FindZovaEntry(table_, frameNumber);
    if (entry == nullptr)
        return 0;
    bool ok = false;
    try {
        if (!ahead_.Take(frameNumber, block_, ok, error_))
            ok = ReadZovaBlock(data_, *entry, block_, error_);
    } catch (...) {  // no memory or another fault: this frame cannot be read
        ok = false;
    }
    // Frames are mostly read in order: the next one is read while the caller
    // works on this one. The bytes handed out below stay in block_, which the
    // read ahead does not touch.
    if (entry + 1 != table_.entries.data() + table_.entries.size()) {
        try {
            ahead_.Start(entry[1]);
        } catch (...) {  // nothing is in flight; the next call reads on its own
        }
    }
    if (!ok) {
        // Keep memory flat after a failed read of a large block.
        if (block_.capacity() > (size_t{16} << 20))
            std::vector<unsigned char>().swap(block_);
        return 2;
    }
    FillSourceFrame(block_, *frame);
    blockHandedOut_ = true;
    return 1;
}

int ZovaReader::TakeFrameBytes(std::vector<unsigned char>& buffer) {
    if (!blockHandedOut_)
        return 0;
    // The block moves as it is: the bytes the frame record points to stay
    // where they are. The caller's buffer, whatever it holds, is read over
    // by a later ReadFrame or by the read ahead.
    block_.swap(buffer);
    blockHandedOut_ = false;
    return 1;
}

int ZovaReader::NextFrameNumber(int frameNumber, int* next) {
    if (next == nullptr || !open_)
        return 0;
    const ZovaIndexEntry* entry = NextZovaEntry(table_, frameNumber);
    if (entry == nullptr)
        return 0;
    *next = entry->frameNumber;
    return 1;
}

int ZovaReader::CloseFile() {
    blockHandedOut_ = false;
    ahead_.Stop();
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
