// A long piece of work shown to a client as it goes, when the client shows progress (its
// initialize said supportsProgressReporting): progressStart at the first report, progressUpdate
// each time the percentage grows, and progressEnd once, when the work is over, all under one id.
// A client that did not say so is sent nothing.
#pragma once

#include "adapter/dap/events.h"

#include <QString>
#include <functional>

class ProgressReport {
public:
    using Emit = std::function<void(DAP::Events::ProgressEvent& event)>;

    // send null: the client shows no progress.
    ProgressReport(QString id, QString title, Emit send);
    // Ends a report that began and was not ended.
    ~ProgressReport();
    ProgressReport(const ProgressReport&) = delete;
    ProgressReport& operator=(const ProgressReport&) = delete;

    // The work is percent (0 to 100) done.
    void report(int percent);
    // The work is over; message says how it ended.
    void end(const QString& message);

private:
    QString id_;
    QString title_;
    Emit emit_;
    bool started_ = false;
    bool ended_ = false;
    int shown_ = -1;
};
