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
    explicit MessageSink(MessageSender sender) : sender_(std::move(sender)) {}
    bool deliver(const InstanceRequest& request) override { return sender_.send(instance_message(request)); }
    bool closed() const override { return sender_.is_closed(); }

private:
    MessageSender sender_;
};

}  // namespace

std::shared_ptr<InstanceRequestSink> message_sink(MessageSender sender) {
    return std::make_shared<MessageSink>(std::move(sender));
}

}  // namespace pellor
