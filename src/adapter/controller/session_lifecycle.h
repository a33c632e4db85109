// SessionLifecycle: where the session stands between initialize and its end, as the controller's
// requests, the server's messages and the workspace listing change it, and the rules that read
// it. Each rule is a named question here, so that a handler asks "is the entry stop due?" rather
// than testing flags.
//
// The order a client drives it in: initialize, launch (possibly ended by the server before its
// answer), configurationDone, the workspace listing's end (which a replay's entry stop waits for,
// since the stop's frame names a file), then the session, then its one finish step.
#pragma once

class SessionLifecycle {
public:
    // initialize: a new client configures again.
    void Initialize() {
        configurationDone_ = false;
        configuredNoticeOwed_ = false;
    }
    // configurationDone: the program may run (its first idle notice is answered).
    void ConfigurationDone() {
        configurationDone_ = true;
        configuredNoticeOwed_ = true;
    }
    bool IsConfigured() const { return configurationDone_; }
    // The text that the configuration is complete is owed once per configurationDone, and said
    // only once a launch has succeeded, in whichever order the two come: a client may send
    // configurationDone before the launch, during it or after its answer, and a launch that
    // failed is never followed by words that say all went well.
    void LaunchAnswered(bool success) { launchSucceeded_ = success; }
    bool TakeConfiguredNotice() {
        if (!configuredNoticeOwed_ || launching_ || !launchSucceeded_) return false;
        configuredNoticeOwed_ = false;
        return true;
    }

    // A launch's handler runs between these two; LaunchScope keeps them paired however the
    // handler ends. A launch makes a session that has not finished, whose ends wait for its
    // answer.
    void BeginLaunch() {
        launching_ = true;
        launchSucceeded_ = false;
        finished_ = false;
        finishDeferred_ = false;
        endsProgram_ = false;
    }
    void EndLaunch() { launching_ = false; }
    bool IsLaunching() const { return launching_; }

    // The launch's new session: run with or without debugging, its program not yet started, no
    // stop on entry owed.
    void NewSession(bool noDebug) {
        noDebug_ = noDebug;
        programStarted_ = false;
        stopped_ = false;
        entryPending_ = false;
    }
    bool IsNoDebug() const { return noDebug_; }
    // The program has reached the server (it sent a message of the run), or its client started:
    // the server's side of the end is then a disconnect, not the clean-up of a session that
    // never ran.
    void ProgramStarted() { programStarted_ = true; }
    bool HasProgramStarted() const { return programStarted_; }
    // The program has stopped at a line, shown to the client: a client program that ends before
    // the first stop is why the session never got there, and says why.
    void Stopped() { stopped_ = true; }
    bool HasStopped() const { return stopped_; }

    // The session opens with a stop of its own (a replay), owed once the launch is answered,
    // the configuration done and the workspace listed.
    void AwaitEntry() { entryPending_ = true; }
    // True once, when the entry stop is owed and due.
    bool TakeEntryStop() {
        if (!entryPending_ || launching_ || !configurationDone_ || !workspaceListed_) return false;
        entryPending_ = false;
        return true;
    }

    // The workspace listing of the launch: until it ends, a source not found may still be found.
    void ListingStarted() { workspaceListed_ = false; }
    void ListingFinished() { workspaceListed_ = true; }
    bool IsWorkspaceListed() const { return workspaceListed_; }

    // What the end of the server's connection (or of its thread) does now.
    enum class ConnectionEnd {
        Ignored,  // the signal of a run being replaced, or the session has finished already
        Deferred, // a launch is under way: the session ends once the launch is answered
        EndsNow,
    };
    ConnectionEnd ConnectionEnded() {
        if (ignoringConnectionEnds_ || finished_) return ConnectionEnd::Ignored;
        if (launching_) {
            finishDeferred_ = true;
            return ConnectionEnd::Deferred;
        }
        return ConnectionEnd::EndsNow;
    }
    // While the signals of an ended run are delivered, none of them ends the session.
    void IgnoreConnectionEnds(bool ignore) { ignoringConnectionEnds_ = ignore; }
    // The session ends as soon as its launch is answered, whatever the launch's outcome (a web
    // client run without debugging gives no end signal).
    void FinishAfterLaunch() { finishDeferred_ = true; }
    // True once, when an end held back by the launch is due (the launch has been answered).
    bool TakeDeferredFinish() {
        if (!finishDeferred_ || launching_) return false;
        finishDeferred_ = false;
        return true;
    }

    // The session's end ends its program too (terminate, or disconnect with terminateDebuggee):
    // the server is told, with the debugger's farewell, before its connection closes.
    void EndsProgram() { endsProgram_ = true; }
    // True once, for the finish step of such an end.
    bool TakeProgramEnd() {
        const bool ends = endsProgram_;
        endsProgram_ = false;
        return ends;
    }

    // The finish step runs once per launch: true for the first call since the launch. The
    // controller starts finished, so that an end before any launch shows nothing.
    bool BeginFinish() {
        if (finished_) return false;
        finished_ = true;
        return true;
    }
    bool IsFinished() const { return finished_; }

    class LaunchScope {
    public:
        explicit LaunchScope(SessionLifecycle& lifecycle) : lifecycle_(lifecycle) {
            lifecycle_.BeginLaunch();
        }
        ~LaunchScope() { lifecycle_.EndLaunch(); }
        LaunchScope(const LaunchScope&) = delete;
        LaunchScope& operator=(const LaunchScope&) = delete;

    private:
        SessionLifecycle& lifecycle_;
    };

private:
    bool configurationDone_ = false;
    bool configuredNoticeOwed_ = false;
    bool launchSucceeded_ = false;
    bool launching_ = false;
    bool finished_ = true;
    bool finishDeferred_ = false;
    bool ignoringConnectionEnds_ = false;
    bool noDebug_ = false;
    bool programStarted_ = false;
    bool stopped_ = false;
    bool entryPending_ = false;
    bool workspaceListed_ = false;
    bool endsProgram_ = false;
};
