/*
 * Picks the kind of a pair from a path and opens it through one of two readers behind the
 * PairFrames interface. PairFrames::Open settles the kind with PairKindOf, finds the pair's other
 * file beside the one given, then builds and opens either ZovaFrames or ZiviImages. Each reader
 * keeps its opened file as a member and, on Read, fills a PairFrame the caller owns, pointing its
 * values and its jpeg view into that same PairFrame, so those stay meaningful only while that
 * PairFrame is neither moved nor refilled. LowerBound searches positions through the virtual
 * Number and relies on numbers ascending.
 */
#include "engine/PairFrames.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "components/FileIO.h"
#include "components/ZiviFile.h"
#include "components/ZovaFile.h"
#include "engine/PathRules.h"
#include "engine/PathText.h"

namespace {

class ZovaFrames final : public PairFrames {
  public:
    ZovaFrames(std::string dataPath, std::string indexPath)
        : PairFrames(PairKind::Zova, std::move(dataPath), std::move(indexPath)) {}

    // Positions index the entries loaded here, so Count, Number and Read have meaning only after
    // this has succeeded.
    bool Open(std::string& error) { return file_.Open(DataPath(), IndexPath(), error); }

    size_t Count() const override { return file_.Entries().size(); }
    int64_t Number(size_t position) const override { return file_.Entries()[position].frameNumber; }
    // A bad_alloc while reading the block becomes an error for this one frame instead of escaping
    // to the caller, so other frames can still be read.
    bool Read(size_t position, PairFrame& out, std::string& error) const override {
        try {
            if (!file_.Read(position, out.bytes, out.frame, error))
                return false;
        } catch (const std::bad_alloc&) {
            error = DataPath() + ": no memory for a frame's block";
            return false;
        }
        out.number = Number(position);
        out.values = &out.frame;
        // The view uses the pointer and size the frame record carries, not out.bytes directly.
        out.jpeg = {out.frame.jpegData, out.frame.jpegSize};
        return true;
    }

  private:
    ZovaFrameFile file_;
};

// Images carry no stored number: an image's number is its position, so the numbers 0 to Count()-1
// ascend as LowerBound requires.
class ZiviImages final : public PairFrames {
  public:
    ZiviImages(std::string dataPath, std::string indexPath)
        : PairFrames(PairKind::Zivi, std::move(dataPath), std::move(indexPath)) {}

    bool Open(std::string& error) { return file_.Open(DataPath(), IndexPath(), error); }

    size_t Count() const override { return static_cast<size_t>(file_.Count()); }
    int64_t Number(size_t position) const override { return static_cast<int64_t>(position); }
    bool Read(size_t position, PairFrame& out, std::string& error) const override {
        if (!file_.Read(position, out.image, out.bytes, error))
            return false;
        out.number = Number(position);
        out.values = &out.image;
        // A view of the vector Read just filled; it goes stale once out.bytes is refilled or
        // resized.
        out.jpeg = out.bytes;
        return true;
    }

  private:
    ZiviImageFile file_;
};

}  // namespace

// The extension decides first, in any letter case, without touching the file: "RUN.ZOI" gives Zova
// even if it does not exist. Only an unknown extension makes the first four bytes decide, so
// "run.bin" starting with "zivi" gives Zivi.
bool PairKindOf(const std::string& path, PairKind& kind, std::string& error) {
    const std::string ext = AsciiLowerCase(ExtensionOf(path));
    if (ext == ".zova" || ext == ".zoi") {
        kind = PairKind::Zova;
        return true;
    }
    if (ext == ".zivi" || ext == ".dex") {
        kind = PairKind::Zivi;
        return true;
    }
    fileio::ReadFile file;
    unsigned char magic[4];
    if (!file.Open(path, error) || !file.ReadAt(0, magic, sizeof magic, error))
        return false;
    if (std::memcmp(magic, kSourceFileMagic, 4) == 0) {
        kind = PairKind::Zova;
        return true;
    }
    if (std::memcmp(magic, kOutputSignature, 4) == 0) {
        kind = PairKind::Zivi;
        return true;
    }
    error = path + ": file header: expected a .zova or .zivi file (magic \"ZOVA\" or \"zivi\"), " +
            "found neither";
    return false;
}

std::unique_ptr<PairFrames> PairFrames::Open(const std::string& path, std::string& error) {
    PairKind kind;
    if (!PairKindOf(path, kind, error))
        return nullptr;
    const bool zova = kind == PairKind::Zova;
    const std::string ext = AsciiLowerCase(ExtensionOf(path));
    std::string dataPath = path, indexPath;
    // Given an index, the data file is looked for beside it. Any other name is taken as the data
    // file, even one whose kind came from its bytes: "run.bin" starting with "ZOVA" looks for
    // "run.zoi".
    if (ext == ".zoi" || ext == ".dex") {
        indexPath = path;
        if (!FindBesideFileNamed(path, zova ? L".zova" : L".zivi", dataPath, error))
            return nullptr;
    } else if (!FindBesideFileNamed(path, zova ? L".zoi" : L".dex", indexPath, error)) {
        return nullptr;
    }
    // Construction and Open both may allocate for the index; running out of memory turns into an
    // error instead of an exception.
    try {
        if (zova) {
            auto frames = std::make_unique<ZovaFrames>(dataPath, indexPath);
            if (!frames->Open(error))
                return nullptr;
            return frames;
        }
        auto images = std::make_unique<ZiviImages>(dataPath, indexPath);
        if (!images->Open(error))
            return nullptr;
        return images;
    } catch (const std::bad_alloc&) {
        error = path + ": no memory for its index";
        return nullptr;
    }
}

std::span<const FieldDesc> PairFrames::Fields() const {
    return kind_ == PairKind::Zova ? SourceFrameFields() : ImageRecordFields();
}

// Binary search over positions. For numbers 3, 5, 9 and number 6: middle 1 (5 < 6) sets low 2,
// middle 2 (9 ≥ 6) sets high 2, giving 2. The middle is taken as low plus half the gap so it
// cannot overflow.
size_t PairFrames::LowerBound(int64_t number) const {
    size_t low = 0, high = Count();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (Number(middle) < number)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}
