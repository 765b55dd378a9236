#pragma once
// The component's message queue. Senders may post from any thread; the GUI
// thread takes the messages out one at a time in arrival order.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ui/app/messages.hpp"

namespace pellor {

namespace detail {
struct MessageQueueState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<AppMsg> messages;
    bool closed = false;
    std::function<void()> wakeup;
    std::vector<std::function<void()>> on_close;
};
}  // namespace detail

// A cloneable handle; copies share the queue.
class MessageSender {
public:
    MessageSender() = default;
    // Queues the message; false when the queue is closed (or the sender is
    // empty), and the message is dropped.
    bool send(AppMsg msg) const;
    bool is_closed() const;
    // Runs `hook` once the queue closes (at once when it already has), on
    // the closing thread: for a thread that sleeps until then.
    void on_close(std::function<void()> hook) const;

private:
    friend class MessageQueue;
    explicit MessageSender(std::shared_ptr<detail::MessageQueueState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::MessageQueueState> state_;
};

class MessageQueue {
public:
    MessageQueue();
    ~MessageQueue();  // closes the queue
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    MessageSender sender() const { return MessageSender(state_); }

    // Run on the posting thread after every queued message, outside the
    // queue's lock; the GUI uses it to schedule draining on its main loop.
    void set_wakeup(std::function<void()> wakeup);

    std::optional<AppMsg> try_pop();
    // Waits up to `timeout` for a message.
    std::optional<AppMsg> pop_for(std::chrono::milliseconds timeout);
    // Every queued message, oldest first.
    std::deque<AppMsg> drain();

    void close();
    bool is_closed() const;

private:
    std::shared_ptr<detail::MessageQueueState> state_;
};

}  // namespace pellor
