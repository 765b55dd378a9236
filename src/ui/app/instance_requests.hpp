#pragma once
// What the instance socket's requests mean to the popup: each becomes a
// message on the component's queue.
#include <memory>

#include "instance/instance_client.hpp"
#include "instance/instance_server.hpp"
#include "ui/app/message_queue.hpp"
#include "ui/app/messages.hpp"

namespace pellor {

AppMsg instance_message(const InstanceRequest& request);

// A sink that posts each request's message; closed with the queue.
std::shared_ptr<InstanceRequestSink> message_sink(MessageSender sender);

}  // namespace pellor
