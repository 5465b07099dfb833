// The frames of a ZOVA source or the images of a ZIVI pair, by position, with
// their values: what `zovazivi extract` and `thumbnail` and the dialog's frame
// viewer read. The kind of pair comes from the name of the file given, its
// data file or its index (".zova", ".zoi", ".zivi", ".dex" in any letter
// case), or else from the file's first bytes; the other file of the pair is
// found beside it as the converter finds a source's index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "components/Records.h"
#include "engine/RecordFields.h"

enum class PairKind { Zova, Zivi };

// The kind of pair that `path` (bytes) belongs to: from its extension, or else
// from the file's first four bytes ("ZOVA" or "zivi"). False with `error` when
// it is neither, or the file cannot be read.
bool PairKindOf(const std::string& path, PairKind& kind, std::string& error);

// One frame or image as read: its values and its JPEG, which it owns.
struct PairFrame {
    int64_t number = 0;            // the frame number, or the image's position from 0
    const void* values = nullptr;  // `frame` or `image`, read with the pair's Fields()
    std::span<const unsigned char> jpeg;

    SourceFrame frame;
    TrackImageJPG_ image;
    std::vector<unsigned char> bytes;  // the block or the JPEG
};

class PairFrames {
  public:
    virtual ~PairFrames() = default;

    // Opens the pair that `path` (bytes) belongs to and checks it as `info`
    // does, except for the frames' own bytes, which Read checks. Null with
    // `error` when the pair cannot be opened.
    static std::unique_ptr<PairFrames> Open(const std::string& path, std::string& error);

    PairKind Kind() const { return kind_; }
    const std::string& DataPath() const { return dataPath_; }
    const std::string& IndexPath() const { return indexPath_; }

    // What the numbers are: "frame" (ZOVA) or "image" (ZIVI).
    const char* NumberName() const { return kind_ == PairKind::Zova ? "frame" : "image"; }
    // The names and the order of the values, as `info --json` shows them.
    std::span<const FieldDesc> Fields() const;

    // Frames present (ZOVA) or images (ZIVI), and the number of each, in
    // ascending order.
    virtual size_t Count() const = 0;
    virtual int64_t Number(size_t position) const = 0;
    // The first position whose number is `number` or more; Count() when none.
    size_t LowerBound(int64_t number) const;

    // Reads the frame at `position` and checks its bytes. Changes nothing in
    // the pair: several threads may read at once, each into its own `out`.
    // False with `error` for a frame that cannot be read (damaged).
    virtual bool Read(size_t position, PairFrame& out, std::string& error) const = 0;

  protected:
    PairFrames(PairKind kind, std::string dataPath, std::string indexPath)
        : kind_(kind), dataPath_(std::move(dataPath)), indexPath_(std::move(indexPath)) {}

  private:
    PairKind kind_;
    std::string dataPath_;
    std::string indexPath_;
};
