/*
 * Exercises the local socket through which a running popup takes requests from other processes.
 * The fixture runs the server on its own thread; the tests act as clients, through the real client
 * functions or with raw bytes, and pop the messages the server posts to a shared queue. Other
 * tests hold a listener without serving it, to check claims on the socket and clients left
 * waiting. Closing the queue is what ends the server, so it must come before joining the thread.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "instance/instance_client.hpp"
#include "instance/instance_server.hpp"
#include "ui/app/instance_requests.hpp"
#include "temp_dir.hpp"

using namespace pellor;
using namespace std::chrono;
using pellor::test::TempDir;

namespace {

// Connects without the client code. The caller owns the returned descriptor; -1 means nobody
// accepted the connection.
int connect_raw(const AppPaths& paths) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = paths.socket_file().string();
    // The copy includes the terminating zero, so the path must be shorter than sun_path, which is
    // 108 bytes on Linux.
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // Bounds each recv to five seconds, so a server that neither answers nor closes fails a test
    // instead of hanging it.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Everything the server sends until it closes the connection.
std::string read_all(int fd) {
    std::string out;
    char buf[64];
    // recv gives 0 when the peer closes and -1 on an error or timeout; either ends the loop.
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// A line sent byte for byte, as no well-behaved client would.
std::string send_raw(const AppPaths& paths, const std::string& bytes) {
    // After sending, only the write side is shut: the server sees the end of the stream, which
    // completes a line without a newline, and the reply can still come back.
    int fd = connect_raw(paths);
    if (fd < 0) return "(no connection)";
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string reply = read_all(fd);
    ::close(fd);
    return reply;
}

class InstanceSocketTest : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, so it must be declared after it.
    AppPaths paths = pellor::test::temp_paths(dir);
    MessageQueue queue;
    std::thread server;

    // Binds on the test's thread before starting the server's, so a client can connect as soon as
    // this returns, even if the server has not yet reached its accept.
    void start(InstanceServerLimits limits = {}) {
        auto listener = bind_instance_socket(paths);
        ASSERT_TRUE(listener);
        server = std::thread([l = std::move(*listener), s = queue.sender(), limits]() mutable {
            serve_instance_socket(std::move(l), message_sink(std::move(s)), limits);
        });
    }
    // Joining before closing the queue would wait forever. Some tests never start the thread or
    // join it themselves, hence the joinable check.
    void TearDown() override {
        queue.close();
        if (server.joinable()) server.join();
    }
    // Gives nullopt after five seconds, so a missing message fails a comparison rather than
    // blocking.
    std::optional<AppMsg> next() { return queue.pop_for(seconds(5)); }
};

}  // namespace

TEST_F(InstanceSocketTest, RequestLinesBecomeMessages) {
    start();
    // An empty `posted` marks a line that is answered but puts nothing in the queue. Coordinates
    // count only as a valid pair: 2147483648 is one above the 32-bit maximum, so "show 2147483648
    // 1" still shows, but without a position.
    struct Case {
        std::string line;
        std::optional<AppMsg> posted;
    } cases[] = {
        {"toggle 10 20\n", AppMsg::Toggle{std::pair{10, 20}}},
        {"toggle 10\n", AppMsg::Toggle{std::nullopt}},
        {"toggle a b\n", AppMsg::Toggle{std::nullopt}},
        {"show -5 +7\n", AppMsg::Show{std::pair{-5, 7}}},
        {"  show \t 1   2  extra words\n", AppMsg::Show{std::pair{1, 2}}},
        {"show 2147483648 1\n", AppMsg::Show{std::nullopt}},
        {"show -2147483648 2147483647\n", AppMsg::Show{std::pair{INT32_MIN, INT32_MAX}}},
        {"show 1 2x\n", AppMsg::Show{std::nullopt}},
        {"hide 1 2\n", AppMsg::Hide{}},
        {"reload\n", AppMsg::ReloadTheme{}},
        {"reload-theme\n", AppMsg::ReloadTheme{}},
        {"reload-config\n", AppMsg::ReloadConfig{}},
        {"toggle", AppMsg::Toggle{std::nullopt}},  // the line may end with the stream
        {"toggle\nshow\n", AppMsg::Toggle{std::nullopt}},  // one request per connection
        {"Toggle\n", std::nullopt},
        {"toggles\n", std::nullopt},
        {"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Unrecognised lines get "ok" too, so the reply does not tell a client that its command
        // was understood.
        EXPECT_EQ(send_raw(paths, c.line), "ok\n");
        if (c.posted) {
            EXPECT_EQ(next(), c.posted);
        }
    }
    // Nothing else was posted for the unrecognised lines.
    EXPECT_EQ(queue.try_pop(), std::nullopt);
}

TEST_F(InstanceSocketTest, TheClientsRequestsArriveInOrder) {
    start();
    std::vector<InstanceRequest> requests = {
        {InstanceCommand::Toggle, std::pair{1700, 30}}, {InstanceCommand::Show, std::nullopt},
        {InstanceCommand::Show, std::pair{-20, 5}},     {InstanceCommand::Hide, std::nullopt},
        {InstanceCommand::ReloadTheme, std::nullopt},   {InstanceCommand::ReloadConfig, std::nullopt},
    };
    // All six are sent before the first is popped, so the queue has to hold them in order.
    for (const auto& r : requests) EXPECT_TRUE(send_instance_request(paths, r));
    for (const auto& r : requests) EXPECT_EQ(next(), instance_message(r));
}

TEST_F(InstanceSocketTest, AStaleSocketFileIsReplaced) {
    // A socket file whose listener is gone, as a killed popup leaves it.
    {
        // Leaving the scope closes the listener but keeps the file, as the next assertion
        // confirms.
        auto first = bind_instance_socket(paths);
        ASSERT_TRUE(first);
    }
    ASSERT_TRUE(std::filesystem::exists(paths.socket_file()));
    EXPECT_FALSE(send_instance_request(paths, {InstanceCommand::Hide, std::nullopt}));
    start();
    EXPECT_TRUE(send_instance_request(paths, {InstanceCommand::Hide, std::nullopt}));
    EXPECT_EQ(next(), AppMsg(AppMsg::Hide{}));
}

TEST_F(InstanceSocketTest, ASecondPopupDoesNotStealALiveSocket) {
    start();
    // Binding must fail without touching the file; the request that follows shows the first server
    // is still reachable there.
    EXPECT_FALSE(bind_instance_socket(paths));
    EXPECT_TRUE(send_instance_request(paths, {InstanceCommand::Show, std::pair{3, 4}}));
    EXPECT_EQ(next(), AppMsg(AppMsg::Show{std::pair{3, 4}}));
}

TEST_F(InstanceSocketTest, SilentAndEndlessClientsBlockNobody) {
    start(InstanceServerLimits{.line_timeout_ms = 300, .max_line_bytes = 64, .max_pending = 32});
    int silent = connect_raw(paths);
    ASSERT_GE(silent, 0);
    int endless = connect_raw(paths);
    ASSERT_GE(endless, 0);
    // 100 bytes without a newline exceed the 64-byte line limit, while the silent client can only
    // run into the 300 ms timeout.
    std::string chunk(100, 'x');
    (void)::send(endless, chunk.data(), chunk.size(), MSG_NOSIGNAL);

    // Both are still connected while the next request is served.
    EXPECT_TRUE(send_instance_request(paths, {InstanceCommand::Toggle, std::pair{5, 6}}));
    EXPECT_EQ(next(), AppMsg(AppMsg::Toggle{std::pair{5, 6}}));

    // Both are dropped without a reply.
    EXPECT_EQ(read_all(silent), "");
    EXPECT_EQ(read_all(endless), "");
    ::close(silent);
    ::close(endless);
    EXPECT_EQ(queue.try_pop(), std::nullopt);
}

TEST_F(InstanceSocketTest, TheServerEndsWhenTheQueueCloses) {
    start();
    queue.close();
    // Leaves the thread no longer joinable, so TearDown does not join it again.
    server.join();  // returns on its own
    EXPECT_FALSE(send_instance_request(paths, {InstanceCommand::Toggle, std::nullopt}));
}

TEST_F(InstanceSocketTest, AClientGivesUpOnAPeerThatNeverReplies) {
    // Listening, but nobody accepts or answers.
    auto listener = bind_instance_socket(paths);
    // The kernel completes connections to a listening socket before anyone accepts them, so the
    // client gets through and must stop waiting for the reply by itself.
    ASSERT_TRUE(listener);
    EXPECT_FALSE(send_instance_request(paths, {InstanceCommand::Toggle, std::nullopt}));
}

TEST_F(InstanceSocketTest, OfClaimsMadeTogetherOnAStaleFileExactlyOneWins) {
    // Which claimant wins depends on thread timing, so the race is repeated.
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        {
            // What a killed popup leaves: a socket file nobody listens on.
            auto gone = bind_instance_socket(paths);
            ASSERT_TRUE(gone);
        }
        constexpr int kClaimants = 6;
        std::vector<InstanceClaim> claims(kClaimants);
        {
            // The jthreads join at the end of this scope, so each claim is written before it is
            // read below. Each thread writes its own element of a vector that is not resized.
            std::vector<std::jthread> threads;
            for (auto& c : claims) threads.emplace_back([&] { c = claim_instance_socket(paths); });
        }
        int winners = 0, taken = 0;
        InstanceListener* winner = nullptr;
        for (auto& c : claims) {
            if (c.listener) {
                winners++;
                winner = &*c.listener;
            }
            if (c.taken) taken++;
        }
        ASSERT_EQ(winners, 1);
        EXPECT_EQ(taken, kClaimants - 1);
        // The file at the path is the winner's socket, not one removed
        // under it.
        int client = connect_raw(paths);
        ASSERT_GE(client, 0);
        // No server runs here, so the test accepts by hand on the winner's descriptor the client
        // that came in through the path.
        int accepted = ::accept(winner->fd(), nullptr, nullptr);
        EXPECT_GE(accepted, 0);
        if (accepted >= 0) ::close(accepted);
        ::close(client);
    }
}

TEST_F(InstanceSocketTest, AListenerThatClosedAnswersNoMoreAndFreesTheSocket) {
    auto first = claim_instance_socket(paths);
    ASSERT_TRUE(first.listener);
    EXPECT_TRUE(claim_instance_socket(paths).taken);
    // Connected while the owner is not serving yet: the request waits.
    EXPECT_EQ(deliver_instance_request(paths, {InstanceCommand::Show, std::nullopt}, milliseconds(50)),
              InstanceDelivery::Unanswered);
    // Ends the claim. The same request now finds no server at all, where before it connected and
    // got no answer within 50 ms.
    first.listener.reset();
    EXPECT_EQ(deliver_instance_request(paths, {InstanceCommand::Show, std::nullopt}, milliseconds(50)),
              InstanceDelivery::NoServer);
    auto second = claim_instance_socket(paths);
    EXPECT_TRUE(second.listener);
    EXPECT_FALSE(second.taken);
}
