/*
 * Splits a fuzz input into an index file and a data file, exposes each as an in-memory file with a
 * path, and cross-checks two readings of the same pair. RunZovaInput walks the pair with the ZOVA
 * frame reader. It traps unless CheckZovaPair opens the pair exactly when the reader does and
 * names the same unreadable frames among the compared entries. RunZiviInput compares
 * CheckZiviPair's whole-pair read with ZiviImageFile's image-by-image reads. It reports the first
 * disagreement in a ZiviVerdict instead of trapping. MakeFuzzInput writes the layout that Split
 * reads.
 */
#include "FuzzHarness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "components/FileIO.h"
#include "components/SourceReader.h"
#include "components/ZiviFile.h"
#include "components/ZovaFile.h"

namespace {

// A file in memory, reachable by a path.
class MemoryFile {
  public:
    // If memfd_create fails, Path stays empty. A failed or zero write stops copying and leaves a
    // shorter file.
    explicit MemoryFile(const Bytes& bytes) {
        fd_ = memfd_create("fuzz", MFD_CLOEXEC);
        if (fd_ < 0)
            return;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (put <= 0)
                break;
            done += static_cast<size_t>(put);
        }
        // The /proc path lets path-based readers open the memory file while this object holds the
        // descriptor open.
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Not copyable, since two copies would close the same descriptor.
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const std::string& Path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// How many entries the reader and the checked read are compared over.
constexpr size_t kCompared = 256;

// Inputs under 5 bytes are skipped. The declared index length is clamped to what follows, so
// 0xFFFFFFFF on a 20-byte input gives a 15-byte index and an empty data file.
bool Split(const uint8_t* input, size_t size, Bytes& index, Bytes& data, bool& reseal) {
    if (size < 5)
        return false;
    reseal = (input[0] & 1) != 0;
    const size_t length = std::min<size_t>(fileio::LoadU32(input + 1), size - 5);
    index.assign(input + 5, input + 5 + length);
    data.assign(input + 5 + length, input + size);
    return true;
}

}  // namespace

Bytes MakeFuzzInput(const Bytes& index, const Bytes& data, bool reseal) {
    Bytes input(5 + index.size() + data.size());
    input[0] = reseal ? 1 : 0;
    fileio::StoreU32(input.data() + 1, static_cast<uint32_t>(index.size()));
    if (!index.empty())
        std::memcpy(input.data() + 5, index.data(), index.size());
    if (!data.empty())
        std::memcpy(input.data() + 5 + index.size(), data.data(), data.size());
    return input;
}

void RunZovaInput(const uint8_t* input, size_t size) {
    Bytes index;
    Bytes data;
    bool reseal = false;
    if (!Split(input, size, index, data, reseal))
        return;
    if (reseal)
        ResealZova(data, index);
    MemoryFile dataFile(data);
    MemoryFile indexFile(index);

    IRlomfFile* reader = nullptr;
    ZIVI_CreateReaderLomFile(&reader);
    // Only a return of 1 counts as opened.
    const bool opened = reader->OpenFile(dataFile.Path().c_str(), indexFile.Path().c_str(), 0) == 1;
    std::vector<int> unreadable;  // of the first entries, the frames ReadFrame refuses
    int64_t compareUpTo = INT64_MAX;
    if (opened) {
        FrameRange range{};
        reader->GetFrameRange(&range);
        // Read into a volatile byte, so these header and JPEG reads are kept and the sanitizers
        // see them.
        volatile unsigned char sink = static_cast<unsigned char>(reader->GetHead()->textA[0]);
        // A bounded walk over the range, plus both ends of the number line.
        const int64_t last = std::min<int64_t>(range.lastFrame, int64_t{range.firstFrame} + 64);
        SourceFrame frame;
        for (int64_t n = range.firstFrame; n <= last; ++n) {
            frame.Reset();
            if (reader->ReadFrame(&frame, static_cast<int>(n)) == 1) {
                // Touches every 97th byte and then the last one.
                for (uint32_t i = 0; i < frame.jpegSize; i += 97)
                    sink = static_cast<unsigned char>(sink + frame.jpegData[i]);
                sink = static_cast<unsigned char>(sink + frame.jpegData[frame.jpegSize - 1]);
            }
        }
        // Numbers at both ends of int are asked for; only not crashing matters here.
        reader->ReadFrame(&frame, INT32_MIN);
        reader->ReadFrame(&frame, INT32_MAX);
        // From entry to entry: each number named lies in the range, above the
        // last one, and has a frame or a damaged block, never nothing.
        int64_t from = range.firstFrame;
        int next = 0;
        size_t walked = 0;
        while (from <= range.lastFrame &&
               reader->NextFrameNumber(static_cast<int>(from), &next) == 1) {
            if (next < from || next > range.lastFrame)
                __builtin_trap();
            // After 256 frames have been read, the walk stops at the next number and compareUpTo
            // is set just below it, so the check's list is cut at the same point.
            if (walked++ == kCompared) {
                compareUpTo = int64_t{next} - 1;
                break;
            }
            const int read = reader->ReadFrame(&frame, next);
            if (read == 0)
                __builtin_trap();
            if (read == 2)
                unreadable.push_back(next);
            from = int64_t{next} + 1;
        }
        (void)sink;
        reader->CloseFile();
    }
    // Released whether or not the file opened.
    reader->Release();

    // `zovazivi info` opens exactly what the reader opens and names exactly
    // the frames that the reader cannot read.
    bool headSeen = false;
    std::vector<int> named;
    std::string error;
    CheckZovaPair(
        dataFile.Path(), indexFile.Path(), [&](const ZovaPairInfo&) { headSeen = true; },
        [&](const ZovaFrameInfo& f) {
            // compareUpTo stays INT64_MAX when the walk finished, so every damaged frame is then
            // named.
            if (f.error != nullptr && f.frameNumber <= compareUpTo)
                named.push_back(f.frameNumber);
        },
        error);
    if (headSeen != opened || named != unreadable)
        __builtin_trap();
}

ZiviVerdict RunZiviInput(const uint8_t* input, size_t size) {
    ZiviVerdict verdict;
    Bytes index;
    Bytes data;
    bool reseal = false;
    // Too short to split: a default verdict, not checked out and with no fault.
    if (!Split(input, size, index, data, reseal))
        return verdict;
    if (reseal)
        ResealZivi(data, index);
    MemoryFile dataFile(data);
    MemoryFile indexFile(index);

    uint64_t counted = 0;
    ZiviContents contents;
    std::string error;
    verdict.checkedOut = CheckZiviPair(
        dataFile.Path(), indexFile.Path(),
        [&](const ZiviPairInfo& info) {
            counted = info.imageCount;
            contents.head = info.head;
        },
        [&](const ZiviImage& image, uint32_t) { contents.images.push_back(image); }, error);
    // The checked read must return true exactly when it leaves the error empty.
    if (verdict.checkedOut != error.empty()) {
        verdict.fault =
            verdict.checkedOut ? "checked out with an error: " + error : "refused without a reason";
        return verdict;
    }
    if (verdict.checkedOut && contents.images.size() != counted) {
        verdict.fault = "checked out with " + std::to_string(contents.images.size()) +
                        " images of the " + std::to_string(counted) + " its index counts";
        return verdict;
    }

    ZiviImageFile images;
    std::string openError;
    const bool opened = images.Open(dataFile.Path(), indexFile.Path(), openError);
    // Both readers refusing the pair is agreement, so there is no fault.
    if (!opened) {
        if (verdict.checkedOut)
            verdict.fault = "checks out, yet the single-image reader refuses it: " + openError;
        return verdict;
    }
    if (verdict.checkedOut &&
        (images.Count() != counted ||
         std::memcmp(&images.Head(), &contents.head, sizeof contents.head) != 0)) {
        verdict.fault = "the single-image reader sees another header or count";
        return verdict;
    }
    // Capped at kCompared images, so a huge count bounds the work.
    const uint64_t compared = std::min<uint64_t>(images.Count(), kCompared);
    TrackImageJPG_ record{};
    std::vector<unsigned char> jpeg;
    for (uint64_t i = 0; i < compared; ++i) {
        std::string readError;
        const bool read = images.Read(i, record, jpeg, readError);
        // For a refused pair, the first image that fails singly confirms the refusal and ends the
        // run.
        if (!verdict.checkedOut) {
            if (!read)
                return verdict;  // the image that the checked read failed on
            continue;
        }
        const ZiviImage& whole = contents.images[static_cast<size_t>(i)];
        if (!read || std::memcmp(&record, &whole.record, sizeof record) != 0 ||
            jpeg != whole.jpeg) {
            verdict.fault = "image " + std::to_string(i) + " differs between the readers" +
                            (read ? std::string() : ": " + readError);
            return verdict;
        }
    }
    // Reported only when every image was compared. Above kCompared, an unread later image could be
    // the one that fails.
    if (!verdict.checkedOut && images.Count() <= kCompared)
        verdict.fault = "refused (" + error + "), yet every image reads singly";
    return verdict;
}
