/*
 * Sends DAP progress events through the emit callback: report starts and then updates, end closes
 * once, and the destructor ends a report left open.
 */
#include "adapter/controller/progress_report.h"

#include <algorithm>

using DAP::Events::ProgressEvent;

ProgressReport::ProgressReport(QString id, QString title, Emit send)
    : id_(std::move(id)), title_(std::move(title)), emit_(std::move(send)) {}

ProgressReport::~ProgressReport() {
    end(QString());
}

void ProgressReport::report(int percent) {
    if (!emit_ || ended_) return;
    percent = std::clamp(percent, 0, 100);
    // After the start, only a growing percentage is sent: reports of 30 then 20 send one event.
    if (started_ && percent <= shown_) return;
    ProgressEvent event(started_ ? ProgressEvent::Kind::Update : ProgressEvent::Kind::Start);
    event.body.progressId = id_;
    event.body.title = title_;
    event.body.percentage = percent;
    started_ = true;
    shown_ = percent;
    emit_(event);
}

void ProgressReport::end(const QString& message) {
    // An end without a start sends nothing, and a second end is ignored.
    if (!emit_ || !started_ || ended_) return;
    ended_ = true;
    ProgressEvent event(ProgressEvent::Kind::End);
    event.body.progressId = id_;
    event.body.message = message;
    emit_(event);
}
