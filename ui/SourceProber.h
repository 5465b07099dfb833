// What the file list learns about a source once it is added, found on a
// thread of its own so that the window stays responsive however many files
// come at once: the image size from the header (engine/SourceProbe), the data
// file's device and inode (a row that is the same file as a listed one goes
// again), and for a source that cannot be read, why.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/BatchPlan.h"
#include "engine/ConvertEngine.h"

// A source to look at; `sequence` finds its row again when the answer comes.
struct ProbeRequest {
    int32_t sequence;
    std::wstring dataPath;
    std::wstring indexPath;
};

struct ProbeResult {
    int32_t sequence;
    bool read;  // the header was read
    int32_t width;
    int32_t height;
    std::optional<FileIdentity> identity;  // of the data file
    FileReason reason;                     // why it could not be read
};

// What the thread finds out about one source.
ProbeResult ProbeSource(const ProbeRequest& request);

// Probes the sources queued with Add in the order they came, a slice of them
// at a time on a thread started for that slice. Each slice's results are
// handed to `onResults` on the thread that owns this object, in its event
// loop (a posted event); the next slice is under way by then.
class SourceProber : public QObject {
  public:
    explicit SourceProber(std::function<void(const std::vector<ProbeResult>&)> onResults);
    ~SourceProber() override;  // Stop()

    void Add(ProbeRequest request);

    // Sources queued or being probed whose results have not been handed on.
    bool Pending() const;

    // Forgets the queue and waits for the slice under way; its results are
    // still handed on, should the event loop run again.
    void Stop();

  protected:
    bool event(QEvent* event) override;

  private:
    class ResultsEvent;
    void StartNext();

    std::function<void(const std::vector<ProbeResult>&)> onResults_;
    std::deque<ProbeRequest> queue_;
    std::thread thread_;  // the slice under way, joined when its results arrive
};
