#include "adapter/dap/output_pause.h"

#include "platform/log.h"

#include <utility>

namespace DAP {

OutputPause::OutputPause(std::function<qint64()> queued, std::function<void()> resume)
    : queued_(std::move(queued)), resume_(std::move(resume)) {}

bool OutputPause::MayTake() {
    if (Paused()) return false;
    const qint64 queued = queued_();
    if (queued <= kPauseAbove) return true;
    if (!paused_.exchange(true, std::memory_order_acq_rel))
        LOG_F(INFO,
              "The client takes nothing of the %lld bytes written to it: its requests wait until "
              "it does",
              queued);
    // The writer may have written its last bytes before the pause began, and will not look again.
    Written(queued_());
    return false;
}

void OutputPause::Written(qint64 queued) {
    if (queued > kResumeBelow || !Paused()) return;
    if (!paused_.exchange(false, std::memory_order_acq_rel)) return;
    LOG_F(INFO, "The client reads again: its requests are taken again");
    resume_();
}

} // namespace DAP
