// Service replies are read into memory only up to net::MAX_REPLY_BYTES, stopped while they arrive.
#include <gtest/gtest.h>

#include <atomic>

#include "local_server.h"
#include "net.h"

namespace {

struct Replies {
    LocalServer local;
    std::atomic<std::uint64_t> sent{0};

    Replies() {
        // /{status}/{bytes}: that status with a body of that many bytes, sent in 64 kB pieces.
        auto answer = [this](const httplib::Request& req, httplib::Response& res) {
            // The route's two captures are the reply status and the body size, so "/404/52428800"
            // answers a 404 with a 50 MiB body.
            res.status = std::stoi(req.matches[1]);
            std::size_t size = std::stoul(req.matches[2]);
            // httplib calls this provider again with the next offset and the bytes still owed.
            // Each call writes at most one 64 KiB piece of spaces, so a 50 MiB body takes 800
            // calls.
            res.set_content_provider(size, "application/json",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         static const std::string piece(1 << 16, ' ');
                                         std::size_t n = std::min(length, piece.size());
                                         // A failed write means the client has hung up. Returning
                                         // false ends the reply, so `sent` stops growing.
                                         if (!sink.write(piece.data(), n)) return false;
                                         // This records how far the body got, e.g. 65536 after the
                                         // first piece. The test reads it to see whether the
                                         // client stopped reading early.
                                         sent = offset + n;
                                         return true;
                                     });
        };
        // GET and POST share one handler, so the cap is checked on both client paths.
        local.server.Get(R"(/(\d+)/(\d+))", answer);
        local.server.Post(R"(/(\d+)/(\d+))", answer);
        local.start();
    }
};

TEST(HttpReplyCap, ASuccessfulReplyPastTheCapIsAnErrorAndIsNotReadThrough) {
    Replies replies;
    constexpr std::size_t CAP = net::MAX_REPLY_BYTES;
    constexpr std::size_t FIFTY_MB = std::size_t(50) << 20;
    struct Case {
        int status;
        std::size_t size;
        bool refused;
    } cases[] = {
        {200, CAP, false},
        {200, CAP + 1, true},
        {200, FIFTY_MB, true},
        {404, FIFTY_MB, false},  // an error page is only cut: its status is what counts
    };
    auto client = net::http_client();
    for (bool post : {false, true}) {
        for (const auto& c : cases) {
            // This is reset before each request so that `sent` measures only this case's reply.
            replies.sent = 0;
            auto url = replies.local.url() + "/" + std::to_string(c.status) + "/" + std::to_string(c.size);
            auto reply = post ? client.post(url, {}, "query") : client.get(url);
            if (c.refused) {
                EXPECT_EQ(reply, tl::unexpected(net::reply_too_large())) << c.size;
            } else {
                ASSERT_TRUE(reply) << reply.error();
                EXPECT_EQ(reply->status, c.status);
                // Only a 200 must arrive whole. An error status keeps its reply, with the body cut
                // to at most the cap.
                if (c.status == 200)
                    EXPECT_EQ(reply->body.size(), c.size);
                else
                    EXPECT_LE(reply->body.size(), CAP);
            }
            // Whatever the case, at most the cap plus 25 MiB left the server: a 50 MiB body was
            // never read to its end.
            EXPECT_LT(replies.sent.load(), CAP + FIFTY_MB / 2) << c.size << ": the client hung up soon after the cap";
        }
    }
}

}  // namespace
