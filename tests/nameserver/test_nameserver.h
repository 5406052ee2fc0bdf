// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Name servers that misbehave on purpose, each on port 53 of one loopback address of the private
// network namespace its test or benchmark runs in.
#include <atomic>
#include <thread>
#include <vector>

namespace test_nameserver {

// Takes every query and never answers: datagrams just queue on its socket, and TCP connections
// complete in the backlog but are never accepted.
class SilentNameServer {
public:
    explicit SilentNameServer(const char* address);
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    bool ok() const { return ok_; }
    const char* address() const { return address_; }
    // Queries received since the last call: datagrams queued, and TCP connections made (each
    // carries its query).
    int queriesReceived() const;

private:
    const char* address_;
    int udp_ = -1;
    int tcp_ = -1;
    bool ok_ = false;
};

// Answers every query over UDP at once with its own question, no records and the truncation bit
// set, which tells the resolver to ask again over TCP; there it takes the connection, reads the
// query and never answers. Serves on a thread of its own until destroyed.
class TruncatingNameServer {
public:
    explicit TruncatingNameServer(const char* address);
    ~TruncatingNameServer();
    TruncatingNameServer(const TruncatingNameServer&) = delete;
    TruncatingNameServer& operator=(const TruncatingNameServer&) = delete;

    bool ok() const { return ok_; }
    const char* address() const { return address_; }
    int truncatedAnswers() const { return truncated_; }
    int stalledConnections() const { return stalled_; }
    // Connections taken and not yet closed by their client.
    int openConnections() const { return open_; }

private:
    void serve();
    void answerTruncated();

    const char* address_;
    int udp_ = -1;
    int tcp_ = -1;
    int stop_[2] = {-1, -1};
    bool ok_ = false;
    std::vector<int> held_;
    std::atomic<int> truncated_{0};
    std::atomic<int> stalled_{0};
    std::atomic<int> open_{0};
    std::thread serving_;
};

} // namespace test_nameserver
