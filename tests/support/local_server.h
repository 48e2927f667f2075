// LocalServer: a real HTTP server on 127.0.0.1 for the duration of one test.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

class LocalServer {
public:
    httplib::Server server;
    int port = 0;

    // Binds to a free port and serves on a thread; connections made before the accept loop runs
    // wait in the listen backlog.
    void start() {
        port = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // stop() does nothing before the loop runs: a test that made no request would hang on exit.
        for (int waited = 0; waited < 5000 && !server.is_running(); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    ~LocalServer() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};
