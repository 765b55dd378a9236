// A request line as a client wrote it on the instance socket. What parses
// must come back unchanged through the line our own client writes.
#include <cstdint>
#include <string>
#include <string_view>

#include "instance/instance_client.hpp"
#include "instance/instance_server.hpp"
#include "ui/app/instance_requests.hpp"
#include "support/text.hpp"

#include "fuzz_targets.hpp"

namespace pellor::fuzz {

int fuzz_instance_request(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto request = parse_instance_request(line);
    if (!request) return 0;
    PELLOR_FUZZ_CHECK(valid_utf8(line));

    std::string written = instance_request_line(*request);
    PELLOR_FUZZ_CHECK(!written.empty() && written.back() == '\n');
    // The server hands the parser the line without its end.
    written.pop_back();
    auto again = parse_instance_request(written);
    PELLOR_FUZZ_CHECK(again.has_value());
    PELLOR_FUZZ_CHECK(*again == *request);
    (void)instance_message(*request);
    return 0;
}

}  // namespace pellor::fuzz
