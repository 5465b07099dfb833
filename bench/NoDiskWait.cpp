// Preloaded into `zovazivi convert` by run-bench.sh to time the conversion
// without its waits for the disk: fsync, fdatasync and sync_file_range return
// at once. What is left is the copying and summing, the part that competes
// with cp; the difference to the plain run is what the durable commit costs.
// For measuring only: a pair written this way is not on the disk when the
// conversion reports success.
#include <sys/types.h>

extern "C" {

int fsync(int /*fd*/) {
    return 0;
}

int fdatasync(int /*fd*/) {
    return 0;
}

int sync_file_range(int /*fd*/, off64_t /*offset*/, off64_t /*count*/, unsigned int /*flags*/) {
    return 0;
}

}  // extern "C"
