/*
 * Probes source files on background threads in slices of up to kProbeSlice requests and brings
 * each slice's results back to the prober's thread as a posted event. Add queues a request and
 * starts a thread only when none is running. When a slice's results arrive, event() joins the
 * finished thread, starts the next slice and then hands the results to the callback. So at most
 * one thread runs at a time, and only the owning thread touches queue_ and thread_.
 */
#include "ui/SourceProber.h"

#include <QCoreApplication>
#include <QEvent>
#include <utility>

#include "engine/ConvertJob.h"
#include "engine/FailureReasons.h"
#include "engine/PathText.h"
#include "engine/SourceProbe.h"
#include "ui/ThreadHandoff.h"

namespace {

// Files read per slice: small enough that the list fills in steadily, large
// enough that threads are not started per file.
constexpr size_t kProbeSlice = 64;

}  // namespace

// One slice's results, on their way to the prober's thread.
class SourceProber::ResultsEvent : public QEvent {
  public:
    static QEvent::Type EventType() {
        // The function-local static registers the type once, and every later call returns that
        // same type.
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    explicit ResultsEvent(std::vector<ProbeResult> results)
        : QEvent(EventType()), results_(std::move(results)) {}
    const std::vector<ProbeResult>& results() const { return results_; }

  private:
    std::vector<ProbeResult> results_;
};

ProbeResult ProbeSource(const ProbeRequest& request) {
    ConvertJob job{};
    job.dataPath = request.dataPath;
    job.indexPath = request.indexPath;
    // A braced list evaluates its elements left to right, so ProbeSourceFile fills job.width and
    // job.height before they are read.
    ProbeResult result{request.sequence,
                       ProbeSourceFile(job),
                       job.width,
                       job.height,
                       IdentityOf(PathToBytes(request.dataPath)),
                       {}};
    // The reason is looked up only for a source that could not be read.
    if (!result.read) {
        result.reason = SourceReadReason(request.dataPath, request.indexPath);
    }
    return result;
}

SourceProber::SourceProber(std::function<void(const std::vector<ProbeResult>&)> onResults)
    : onResults_(std::move(onResults)) {
    ResultsEvent::EventType();  // registered on this thread, before any slice posts
}

SourceProber::~SourceProber() {
    Stop();
}

void SourceProber::Add(ProbeRequest request) {
    queue_.push_back(std::move(request));
    StartNext();
}

bool SourceProber::Pending() const {
    // A thread still counts as pending after it has posted its results, until event() joins it.
    return !queue_.empty() || thread_.joinable();
}

// Clearing the queue first drops every request not yet taken into a slice, so the join waits only
// for the slice under way.
void SourceProber::Stop() {
    queue_.clear();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SourceProber::StartNext() {
    // A running thread means a slice is under way; its results event starts the next slice.
    if (thread_.joinable() || queue_.empty()) {
        return;
    }
    std::vector<ProbeRequest> slice;
    while (!queue_.empty() && slice.size() < kProbeSlice) {
        slice.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    // The lambda captures `this`, so the prober must outlive the thread, which the destructor's
    // Stop ensures. The lambda owns the slice.
    thread_ = std::thread([this, slice = std::move(slice)] {
        std::vector<ProbeResult> results;
        results.reserve(slice.size());
        for (const ProbeRequest& request : slice) {
            results.push_back(ProbeSource(request));
        }
        // Qt owns a posted event and deletes it once it has been delivered.
        auto* event = new ResultsEvent(std::move(results));
        ZOVAZIVI_HANDOFF_RELEASE(event);
        QCoreApplication::postEvent(this, event);
    });
}

bool SourceProber::event(QEvent* event) {
    if (event->type() != ResultsEvent::EventType()) {
        return QObject::event(event);
    }
    ZOVAZIVI_HANDOFF_ACQUIRE(event);
    // The thread has already posted, so join waits only for the lambda to return.
    if (thread_.joinable()) {
        thread_.join();
    }
    // The next slice starts before the callback runs, so probing goes on while the list takes in
    // these results.
    StartNext();
    // The results belong to the event, which Qt deletes after this returns, so the callback must
    // copy whatever it keeps.
    onResults_(static_cast<const ResultsEvent*>(event)->results());
    return true;
}
