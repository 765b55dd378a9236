/*
 * Passes messages between threads through one mutex-guarded state that the queue and its senders
 * share, so a sender outliving the queue just finds it closed. send() appends a message, then
 * wakes a pop_for waiter and runs the wakeup callback. Closing refuses new messages but leaves the
 * queued ones to be taken out.
 */
#include "ui/app/message_queue.hpp"

#include <utility>

namespace pellor {

bool MessageSender::send(AppMsg msg) const {
    if (!state_) return false;
    std::function<void()> wakeup;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return false;
        state_->messages.push_back(std::move(msg));
        // Copied under the lock because set_wakeup and close can replace it; a callback that pops
        // from the queue cannot deadlock, as it runs after the unlock.
        wakeup = state_->wakeup;
    }
    state_->ready.notify_one();
    if (wakeup) wakeup();
    return true;
}

bool MessageSender::is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->closed;
}

void MessageSender::on_close(std::function<void()> hook) const {
    if (state_) {
        std::lock_guard lock(state_->mutex);
        if (!state_->closed) {
            state_->on_close.push_back(std::move(hook));
            return;
        }
    }
    hook();
}

MessageQueue::MessageQueue() : state_(std::make_shared<detail::MessageQueueState>()) {}

MessageQueue::~MessageQueue() { close(); }

void MessageQueue::set_wakeup(std::function<void()> wakeup) {
    std::lock_guard lock(state_->mutex);
    state_->wakeup = std::move(wakeup);
}

std::optional<AppMsg> MessageQueue::try_pop() {
    std::lock_guard lock(state_->mutex);
    if (state_->messages.empty()) return std::nullopt;
    AppMsg m = std::move(state_->messages.front());
    state_->messages.pop_front();
    return m;
}

std::optional<AppMsg> MessageQueue::pop_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->ready.wait_for(lock, timeout, [&] { return !state_->messages.empty(); })) return std::nullopt;
    AppMsg m = std::move(state_->messages.front());
    state_->messages.pop_front();
    return m;
}

std::deque<AppMsg> MessageQueue::drain() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->messages, {});
}

void MessageQueue::close() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->wakeup = nullptr;
        // Taking the hooks out under the lock keeps a second close, such as the destructor's after
        // an explicit one, from running them again.
        hooks = std::exchange(state_->on_close, {});
    }
    state_->ready.notify_all();
    for (auto& hook : hooks) hook();
}

bool MessageQueue::is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
}

}  // namespace pellor
