/*
 * Holds owed answers first in, first out, with a running cost estimate. Keep adds an answer's cost
 * and Take subtracts the same cost, so bytes_ stays the sum over the queue.
 */
#include "adapter/dap/owed_answers.h"

#include <utility>

namespace DAP {

// For example, command "next" with an empty problem costs 64 + 2 * 4 = 72.
qint64 OwedAnswers::Cost(const OwedAnswer& answer) {
    // The texts' UTF-16, as QString holds them.
    return kAnswerCost + 2 * qint64(answer.command.size() + answer.problem.size());
}

bool OwedAnswers::Keep(OwedAnswer answer) {
    const qint64 cost = Cost(answer);
    if (bytes_ + cost > kBytes) return false;
    bytes_ += cost;
    answers_.push_back(std::move(answer));
    return true;
}

OwedAnswer OwedAnswers::Take() {
    OwedAnswer first = std::move(answers_.front());
    answers_.pop_front();
    bytes_ -= Cost(first);
    return first;
}

std::size_t OwedAnswers::Clear() {
    const std::size_t count = answers_.size();
    answers_.clear();
    bytes_ = 0;
    return count;
}

} // namespace DAP
