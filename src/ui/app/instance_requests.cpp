/*
 * Translates requests from the instance socket into AppMsg values and posts them on the popup's
 * queue through a MessageSender. Closing that queue also raises a shutdown signal, whose
 * descriptor the sink hands out.
 */
#include "ui/app/instance_requests.hpp"

namespace pellor {

AppMsg instance_message(const InstanceRequest& request) {
    switch (request.command) {
        case InstanceCommand::Toggle: return AppMsg::Toggle{request.position};
        case InstanceCommand::Show: return AppMsg::Show{request.position};
        case InstanceCommand::Hide: return AppMsg::Hide{};
        case InstanceCommand::ReloadTheme: return AppMsg::ReloadTheme{};
        case InstanceCommand::ReloadConfig: return AppMsg::ReloadConfig{};
    }
    return AppMsg::Hide{};
}

namespace {

class MessageSink : public InstanceRequestSink {
public:
    explicit MessageSink(MessageSender sender)
        : sender_(std::move(sender)), shutdown_(std::make_shared<ShutdownSignal>()) {
        // If the queue has already closed, on_close runs this hook at once, so a sink built late
        // still starts with its signal raised.
        sender_.on_close([shutdown = shutdown_] { shutdown->raise(); });
    }
    bool deliver(const InstanceRequest& request) override { return sender_.send(instance_message(request)); }
    bool closed() const override { return sender_.is_closed(); }
    int shutdown_fd() const override { return shutdown_->fd(); }

private:
    MessageSender sender_;
    // Shared with the queue's close hook, which may outlive the sink.
    std::shared_ptr<ShutdownSignal> shutdown_;
};

}  // namespace

std::shared_ptr<InstanceRequestSink> message_sink(MessageSender sender) {
    return std::make_shared<MessageSink>(std::move(sender));
}

}  // namespace pellor
