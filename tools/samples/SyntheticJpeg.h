// Deterministic test pictures as JPEGs, for the sample sources, the tests and
// the benchmarks: the same arguments give the same bytes.
#pragma once

#include <cstdint>
#include <vector>

class SyntheticPictures {
  public:
    // Pictures of width x height, in colour (4:2:0) or gray, at `quality`.
    SyntheticPictures(int width, int height, bool colour, int quality = 90);
    ~SyntheticPictures();
    SyntheticPictures(const SyntheticPictures&) = delete;
    SyntheticPictures& operator=(const SyntheticPictures&) = delete;

    // Frame `index` of a moving scene: a gradient sky, rails, a sliding band
    // and a little grain. Empty when the encoder failed.
    std::vector<unsigned char> Jpeg(int64_t index);

  private:
    int width_;
    int height_;
    bool colour_;
    int quality_;
    void* encoder_;  // tjhandle
    std::vector<unsigned char> raster_;
};
