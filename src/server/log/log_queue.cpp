#include "server/log/log_queue.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

LogQueue::LogQueue(int fd, size_t capacity) : fd_(fd), capacity_(capacity) {
    writer_ = std::thread([this] { write(); });
}

LogQueue::~LogQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    writer_.join();
}

void LogQueue::push(std::string line) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string told;
        if (droppedUntold_ > 0) {
            told = "[server] " + std::to_string(droppedUntold_) +
                   " log lines dropped: the log is not being read\n";
        }
        if (queuedBytes_ + told.size() + line.size() > capacity_) {
            ++dropped_;
            ++droppedUntold_;
            return;
        }
        if (!told.empty()) {
            queuedBytes_ += told.size();
            lines_.push_back(std::move(told));
            droppedUntold_ = 0;
        }
        queuedBytes_ += line.size();
        lines_.push_back(std::move(line));
    }
    wake_.notify_one();
}

bool LogQueue::flush(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    return written_.wait_for(lock, time, [this] { return lines_.empty() && !writing_; });
}

uint64_t LogQueue::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void LogQueue::write() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !lines_.empty(); });
        if (lines_.empty()) return;  // ending, and everything is out
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        writing_ = true;
        lock.unlock();
        // Only this thread waits for the output; the queue's bytes stay counted until
        // the line is out, so a stalled output keeps the queue full.
        const char* data = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t put = ::write(fd_, data, left);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && errno == EAGAIN) {
                // An output someone else made non-blocking: wait here, not in the tick.
                pollfd ready{fd_, POLLOUT, 0};
                ::poll(&ready, 1, -1);
                continue;
            }
            if (put <= 0) break;  // a closed or failed output: the line is lost
            data += put, left -= size_t(put);
        }
        lock.lock();
        queuedBytes_ -= line.size();
        writing_ = false;
        written_.notify_all();
    }
}
