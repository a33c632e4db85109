/*
 * Keeps the armed breakpoints of each source under its upper-cased file name, and finds the
 * nearest step that stops at one of them. set replaces a source's whole list, arming only the
 * breakpoints it can verify and reporting a status for every one. search first takes the nearest
 * stop of the breakpoints without a condition, found by hit number. It then passes that stop on as
 * a bound to searchConditions, which tests the conditional breakpoints arrival by arrival in
 * recording order for as long as the allowance lets it.
 */
#include "adapter/timetravel/replay_breakpoints.h"

#include <algorithm>
#include <climits>

namespace timetravel {

namespace {

const char kLogPointText[] = "A replay writes no log points: this breakpoint is left out.";
const char kConditionText[] =
    "A replay tests only a recorded variable compared with a literal, such as nTotal > 10 or "
    "cNome == \"ANA\": this breakpoint is left out.";

// Takes the text after the last '/' or '\', so "C:\src\A.prw" gives "A.prw"; with no separator cut
// is -1 and the whole text is kept.
QString FileName(const QString& source) {
    const int cut =
        std::max(source.lastIndexOf(QLatin1Char('/')), source.lastIndexOf(QLatin1Char('\\')));
    return source.mid(cut + 1).trimmed();
}

} // namespace

QString ReplayBreakpoints::SourceKey(const QString& source) {
    return FileName(source).toUpper();
}

std::vector<BreakpointStatus>
ReplayBreakpoints::set(ReplaySteps& steps, const QString& source,
                       const std::vector<BreakpointSpec>& breakpoints) {
    const QString name = FileName(source);
    // One file name may match several recorded sources; each armed breakpoint keeps all of them
    // and is searched at each one.
    const std::vector<int> sourceIds = steps.sourcesNamed(source);
    std::vector<BreakpointStatus> statuses;
    std::vector<Armed> armed;
    for (const BreakpointSpec& spec : breakpoints) {
        BreakpointStatus status;
        status.line = spec.line;
        Armed a;
        a.source = source;
        a.line = spec.line;
        a.sourceIds = sourceIds;
        const bool runs = std::any_of(sourceIds.begin(), sourceIds.end(), [&](int id) {
            // Any arrival: a crafted recording's hit numbers need not start at 1.
            return steps.arrivalAfter(id, spec.line, INT_MIN).valid();
        });
        // The checks run in this order, so a log point gets the log text even when its line never
        // runs.
        if (!spec.logMessage.isEmpty()) {
            status.message = QString::fromLatin1(kLogPointText);
        } else if (sourceIds.empty()) {
            status.message = QStringLiteral("%1 never runs in this recording.").arg(name);
        } else if (!runs) {
            status.message = QStringLiteral("Line %1 of %2 never runs in this recording.")
                                 .arg(spec.line)
                                 .arg(name);
        } else if (!spec.condition.trimmed().isEmpty()) {
            if (ParseReplayCondition(spec.condition, &a.condition)) {
                a.conditional = true;
                a.rule = StopRule::Condition;
                status.verified = true;
            } else {
                status.message = QString::fromLatin1(kConditionText);
            }
        } else {
            status.verified = true;
            if (spec.hasHitCondition) {
                a.rule = StopRule::HitCount;
                const long long t = spec.hitTarget;
                // Worked cases: "> 5" gives lo 6 and hi INT_MAX; "!= 3" keeps 1..INT_MAX and skips
                // 3; "< 1" gives hi 0, which is below lo and so stops nowhere.
                long long lo = 1, hi = INT_MAX, skip = -1;
                switch (spec.hitOperator) {
                case 1:
                    skip = t;
                    break; // !=
                case 2:
                    lo = t + 1;
                    break; // >
                case 3:
                    hi = t - 1;
                    break; // <
                case 4:
                    lo = t;
                    break; // >=
                case 5:
                    hi = t;
                    break; // <=
                default:
                    lo = hi = t;
                    break; // =
                }
                // Worked out in 64 bits: "> 2147483647" asks for a hit beyond any there is,
                // and stops nowhere rather than at the highest.
                if (lo > hi || lo > INT_MAX || hi < 1) {
                    // lo 1 with hi 0 is an empty range, so no hit number can stop there.
                    a.lo = 1;
                    a.hi = 0;
                } else {
                    a.lo = static_cast<int>(std::max(lo, 1LL));
                    a.hi = static_cast<int>(std::min(hi, static_cast<long long>(INT_MAX)));
                }
                // A skip outside 1..INT_MAX can match no hit, so none is kept.
                a.skip = skip < 1 || skip > INT_MAX ? -1 : static_cast<int>(skip);
            } else {
                // Without a hit condition, lo keeps its default of 1, so every arrival stops.
                a.hi = INT_MAX;
            }
        }
        // Only verified breakpoints are armed, but every breakpoint still gets a status.
        if (status.verified) armed.push_back(std::move(a));
        statuses.push_back(status);
    }
    // Replaces the source's list even when nothing is armed, so breakpoints that were dropped stop
    // nowhere.
    armed_[SourceKey(source)] = std::move(armed);
    return statuses;
}

void ReplayBreakpoints::clear(const QString& source) {
    armed_.remove(SourceKey(source));
}

Step ReplayBreakpoints::nearest(ReplaySteps& steps, const Armed& armed, int sourceId, int from,
                                bool forward, int limit) const {
    // With limit -1 any stop counts; otherwise the stop must be strictly nearer, so on a tie the
    // stop found first is kept.
    const auto nearer = [&](const Step& s) {
        return s.valid() && (limit < 0 || (forward ? s.id < limit : s.id > limit));
    };
    Step c = forward ? steps.arrivalAfter(sourceId, armed.line, from)
                     : steps.arrivalBefore(sourceId, armed.line, from);
    if (!c.valid()) return {};
    // Hit numbers grow with the steps, so the first stop is found by number, not by walking.
    if (forward) {
        // If the first arrival after from is hit 1 and lo is 3, the search jumps straight to the
        // third arrival, which lies later because hit numbers grow with the steps.
        if (c.hit < armed.lo) c = steps.arrivalNumbered(sourceId, armed.line, armed.lo);
        // Landing on the skipped number moves on to the next one; INT_MAX has no next number.
        if (c.valid() && armed.skip >= 0 && c.hit == armed.skip)
            c = armed.skip < INT_MAX ? steps.arrivalNumbered(sourceId, armed.line, armed.skip + 1)
                                     : Step();
        if (!c.valid() || c.hit > armed.hi) return {};
    } else {
        // Going backwards mirrors the forward case: clamp down to hi, and step one number lower
        // past skip.
        if (c.hit > armed.hi) c = steps.arrivalNumbered(sourceId, armed.line, armed.hi);
        if (c.valid() && armed.skip >= 0 && c.hit == armed.skip)
            c = steps.arrivalNumbered(sourceId, armed.line, armed.skip - 1);
        if (!c.valid() || c.hit < armed.lo) return {};
    }
    return nearer(c) ? c : Step();
}

bool ReplayBreakpoints::searchConditions(ReplaySteps& steps, int from, bool forward,
                                         const ConditionTest& test, const TestAllowance& mayTest,
                                         bool found, BreakpointHit* hit) const {
    // One cursor per breakpoint and source, each at its next arrival; the nearest is tested
    // first, so that every arrival before a stop (or before a cut) has been looked at by all.
    struct Cursor {
        const Armed* armed;
        int sourceId;
        Step next;
    };
    // Gives the cursor's next arrival strictly beyond id in the search direction.
    const auto arrival = [&](const Cursor& c, int id) {
        return forward ? steps.arrivalAfter(c.sourceId, c.armed->line, id)
                       : steps.arrivalBefore(c.sourceId, c.armed->line, id);
    };
    const auto nearer = [forward](const Step& a, const Step& b) {
        return forward ? a.id < b.id : a.id > b.id;
    };
    std::vector<Cursor> cursors;
    for (const std::vector<Armed>& list : armed_) {
        for (const Armed& armed : list) {
            if (!armed.conditional) continue;
            for (int sourceId : armed.sourceIds) {
                Cursor c{&armed, sourceId, {}};
                c.next = arrival(c, from);
                cursors.push_back(c);
            }
        }
    }
    // The last arrival whose every test is done, and the one being tested.
    Step done;
    Step testing;
    for (;;) {
        Cursor* best = nullptr;
        for (Cursor& c : cursors) {
            if (c.next.valid() && (best == nullptr || nearer(c.next, best->next))) best = &c;
        }
        // The search ends when no cursor is left, or when the nearest arrival left is no nearer
        // than the stop already found, which then stands.
        if (best == nullptr || (found && !nearer(best->next, hit->step))) return found;
        // Ties go to the first cursor in the list, so all cursors at one arrival are tested one
        // after another; moving to another id means the previous arrival has been tested by every
        // breakpoint.
        if (best->next.id != testing.id) done = testing;
        // When cut, step is the last fully tested arrival, invalid when none is, and false is
        // returned even if an earlier stop was found.
        if (!mayTest()) {
            hit->cut = true;
            hit->step = done;
            return false;
        }
        testing = best->next;
        ++hit->tested;
        if (test(best->next, best->armed->condition)) {
            hit->step = best->next;
            hit->source = best->armed->source;
            hit->line = best->armed->line;
            hit->rule = best->armed->rule;
            return true;
        }
        // Only this cursor moves past the tested arrival; the others keep their place.
        best->next = arrival(*best, best->next.id);
    }
}

bool ReplayBreakpoints::search(ReplaySteps& steps, int from, bool forward,
                               const ConditionTest& test, const TestAllowance& mayTest,
                               BreakpointHit* hit) const {
    bool found = false;
    // The breakpoints without a condition first: the nearest of their stops bounds how far a
    // condition has to be tested.
    for (const std::vector<Armed>& list : armed_) {
        for (const Armed& armed : list) {
            if (armed.conditional) continue;
            for (int sourceId : armed.sourceIds) {
                // Passing the current stop as the limit means a later breakpoint replaces it only
                // when it is strictly nearer.
                const Step s =
                    nearest(steps, armed, sourceId, from, forward, found ? hit->step.id : -1);
                if (!s.valid()) continue;
                found = true;
                hit->step = s;
                hit->source = armed.source;
                hit->line = armed.line;
                hit->rule = armed.rule;
            }
        }
    }
    // A condition can win only at an arrival strictly nearer than the stop found here.
    return searchConditions(steps, from, forward, test, mayTest, found, hit);
}

} // namespace timetravel
