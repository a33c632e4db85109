/*
 * Gives one thread at a time the turn on a shared connection. Each thread inside an exchange is
 * kept in a stack, in entry order, with its nesting depth and a parked flag. Entering, leaving,
 * parking and resuming change turn_ and stack_ under mutex_ and then notify changed_, so threads
 * waiting in the timed TryEnter or in Resume check again whenever the turn may have moved.
 */
#include "remote/exchange.h"

#include <chrono>

TExchange::Inside* TExchange::Find(std::thread::id thread) {
    for (Inside& entry : stack_) {
        if (entry.thread == thread) return &entry;
    }
    return nullptr;
}

bool TExchange::EnterLocked(std::thread::id me) {
    Inside* entry = Find(me);
    if (entry == nullptr) {
        // A thread not yet inside enters only when nobody holds the turn.
        if (turn_ != std::thread::id()) return false;
        stack_.push_back({me, 1, false});
        turn_ = me;
        return true;
    }
    if (turn_ == me) {
        ++entry->depth;
        return true;
    }
    // A send from a parked thread (the requests it pumps while it waits) needs the turn as a
    // resume would.
    if (turn_ != std::thread::id() || !IsTop(entry)) return false;
    ++entry->depth;
    turn_ = me;
    return true;
}

bool TExchange::TryEnter() {
    std::lock_guard<std::mutex> lock(mutex_);
    return EnterLocked(std::this_thread::get_id());
}

bool TExchange::TryEnter(std::uint32_t milliseconds) {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    // With a predicate, wait_for runs EnterLocked once before it sleeps, so a free turn is taken
    // at once; on timeout it returns the predicate's last result, false.
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [&] { return EnterLocked(me); });
}

void TExchange::Leave() {
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mutex_);
    Inside* entry = Find(me);
    if (entry == nullptr) return;
    if (--entry->depth == 0) {
        // The pointer difference gives the entry's index, and erasing keeps the others in entry
        // order.
        stack_.erase(stack_.begin() + (entry - stack_.data()));
        if (turn_ == me) turn_ = std::thread::id();
    } else if (entry->parked && turn_ == me) {
        turn_ = std::thread::id();
    }
    changed_.notify_all();
}

void TExchange::Park() {
    const std::thread::id me = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mutex_);
    Inside* entry = Find(me);
    if (entry == nullptr) return;
    entry->parked = true;
    if (turn_ == me) turn_ = std::thread::id();
    changed_.notify_all();
}

void TExchange::Resume() {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
        Inside* entry = Find(me);
        // A thread that is not inside returns at once.
        if (entry == nullptr) return true;
        if (turn_ != std::thread::id() || !IsTop(entry)) return false;
        entry->parked = false;
        turn_ = me;
        return true;
    });
}
