// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A network whose outcomes the test scripts: what each lookup finds, what the echo brings back,
// whether the socket session starts and ends. Every call is recorded, also when the name of an
// address is looked up on one thread while the echo waits on another.
#include <QStringList>
#include <functional>
#include <mutex>

#include "monitor/seams.h"

class ScriptedNetwork : public monitor::Network {
public:
    bool startupOk = true;
    bool cleanupOk = true;
    QString nameResult;    // what ResolveName finds
    QString addressResult; // what ResolveAddress finds
    // The echo: the status it returns and what it brought back.
    std::int32_t status = 0;
    bool replyData = true; // an echo reply carried the payload back
    std::int32_t rtt = 7;  // ms (and 250 µs) to the answer, when >= 0
    std::optional<std::uint8_t> ttl = 64;
    QString responder;                // who answered; the target itself when empty
    std::function<void()> duringEcho; // runs while the echo "blocks"
    bool echoNotPermitted = false;    // the echo found no handle for want of the right to ping

    QStringList calls;
    QStringList echoTargets;
    int openSessions = 0;

    void record(const QString& call) {
        const std::lock_guard lock(recording_);
        calls << call;
    }

    bool SocketsStartup() override {
        record(QStringLiteral("SocketsStartup"));
        if (startupOk)
            ++openSessions;
        return startupOk;
    }
    void SocketsCleanup(net::MessageBoxes& boxes) override {
        record(QStringLiteral("SocketsCleanup"));
        --openSessions;
        if (!cleanupOk)
            boxes.MessageBox(QStringLiteral("Windows Sockets error occurred in Cleanup."),
                             net::MessageIcon::Warning);
    }
    QString ResolveName(const QString& name) override {
        record(QStringLiteral("ResolveName:") + name);
        return nameResult;
    }
    QString ResolveAddress(const QString& address) override {
        record(QStringLiteral("ResolveAddress:") + address);
        return addressResult;
    }
    Module1::EchoResult Echo(const QString& host, const QString& data) override {
        record(QStringLiteral("PingHost:") + host + QLatin1Char(':') + data);
        {
            const std::lock_guard lock(recording_);
            echoTargets << host;
        }
        if (duringEcho)
            duringEcho();
        Module1::EchoResult result;
        result.status = status;
        result.notPermitted = echoNotPermitted;
        result.family = host.contains(QLatin1Char(':')) ? Module1::Family::Ipv6 : Module1::Family::Ipv4;
        result.echoReply = replyData;
        if (rtt >= 0) {
            result.roundTripMicros = rtt * 1000 + 250;
            result.ttl = ttl;
            result.responder = responder.isEmpty() ? host : responder;
        }
        return result;
    }
    void AbandonWaits() override {} // nothing of it waits

private:
    std::mutex recording_;
};
