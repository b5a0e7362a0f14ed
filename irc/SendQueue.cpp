/*
 * Keeps three lanes of lines under one byte count. Lines enter through admit, which enforces the
 * bound and counts drops; take empties the urgent lane and then as much of the paced lane as the
 * bucket allows. release moves held lines to the paced lane, and nextSendAt tells the caller when
 * take will next yield something.
 */
#include "SendQueue.h"

#include <algorithm>
#include <iterator>
#include <utility>

void SendQueue::pace(int burst, int intervalMs) {
    const bool off = burst <= 0 || intervalMs <= 0;
    interval_ = std::chrono::milliseconds(off ? 0 : intervalMs);
    // Zero capacity is what pacing() reads as off.
    capacity_ = off ? Clock::duration::zero() : interval_ * burst;
    busyUntil_ = Time{};
}

bool SendQueue::admit(const std::string& line) {
    if (bytes_ + line.size() > kMaxBytes) {
        ++dropRun_;
        return false;
    }
    // A line that fits ends the run of drops, which only now becomes reportable.
    dropsEnded_ += dropRun_;
    dropRun_ = 0;
    bytes_ += line.size();
    return true;
}

SendQueue::Admit SendQueue::urgent(std::string line) {
    if (!admit(line)) return Admit::kDropped;
    urgent_.push_back(std::move(line));
    return Admit::kQueued;
}

SendQueue::Admit SendQueue::paced(std::string line) {
    if (!admit(line)) return Admit::kDropped;
    paced_.push_back(std::move(line));
    return Admit::kQueued;
}

SendQueue::Admit SendQueue::hold(std::string line) {
    // Tested before admit, which would already have added the line to bytes_.
    if (heldBytes_ + line.size() > kMaxHeldBytes) return Admit::kHeldFull;
    if (!admit(line)) return Admit::kDropped;
    heldBytes_ += line.size();
    held_.push_back(std::move(line));
    return Admit::kQueued;
}

void SendQueue::release() {
    for (std::string& line : held_) paced_.push_back(std::move(line));
    held_.clear();
    // bytes_ stays as it is, since the lines still wait, only in another lane.
    heldBytes_ = 0;
}

SendQueue::Clock::duration SendQueue::cost(std::size_t length) const {
    const auto units = static_cast<Clock::rep>(std::max(length, kBytesPerInterval));
    // At 1000 ms, 100 bytes cost 1 s and 384 cost 1.5 s. The cap lets a full bucket pay for a line
    // of whatever length.
    return std::min(capacity_, interval_ * units / static_cast<Clock::rep>(kBytesPerInterval));
}

void SendQueue::take(Time now, std::string& out) {
    for (std::string& line : urgent_) {
        bytes_ -= line.size();
        out += line;
    }
    urgent_.clear();
    while (!paced_.empty()) {
        const std::string& line = paced_.front();
        if (pacing()) {
            const Clock::duration c = cost(line.size());
            // With a capacity of 5 s, five short lines move busyUntil_ to now + 5 s; the sixth
            // needs it at now + 4 s or earlier, so it waits 1 s.
            if (busyUntil_ > now + capacity_ - c) break;
            // Starting from now at the earliest keeps idle time from earning more than a full
            // bucket.
            busyUntil_ = std::max(busyUntil_, now) + c;
        }
        bytes_ -= line.size();
        out += line;
        paced_.pop_front();
    }
}

SendQueue::Time SendQueue::nextSendAt() const {
    if (!urgent_.empty()) return Time::min();
    if (paced_.empty()) return Time::max();
    if (!pacing()) return Time::min();
    // The test in take, solved for now; the two must change together.
    return busyUntil_ - (capacity_ - cost(paced_.front().size()));
}

bool SendQueue::waits(const std::string& line) const {
    return std::find(paced_.begin(), paced_.end(), line) != paced_.end() ||
           std::find(held_.begin(), held_.end(), line) != held_.end();
}

std::size_t SendQueue::clear() {
    const std::size_t count = urgent_.size() + paced_.size() + held_.size();
    urgent_.clear();
    paced_.clear();
    held_.clear();
    bytes_ = heldBytes_ = 0;
    dropsEnded_ += dropRun_;
    dropRun_ = 0;
    return count;
}

std::size_t SendQueue::clearSendable() {
    const std::size_t count = urgent_.size() + paced_.size();
    urgent_.clear();
    paced_.clear();
    // Only held lines remain, so their bytes are the whole count.
    bytes_ = heldBytes_;
    return count;
}

std::size_t SendQueue::takeDropReport() {
    return std::exchange(dropsEnded_, 0);
}

std::vector<std::string> SendQueue::takeLines() {
    std::vector<std::string> all(std::make_move_iterator(urgent_.begin()), std::make_move_iterator(urgent_.end()));
    all.insert(all.end(), std::make_move_iterator(paced_.begin()), std::make_move_iterator(paced_.end()));
    urgent_.clear();
    paced_.clear();
    bytes_ = heldBytes_;
    return all;
}
