#pragma once
// A network whose outcomes the test scripts: what each lookup finds, what the echo writes into
// the reply record, whether the socket session starts and ends. Every call is recorded.
#include <QStringList>
#include <functional>

#include "monitor/seams.h"

class ScriptedNetwork : public monitor::Network {
public:
    bool startupOk = true;
    bool cleanupOk = true;
    QString nameResult;    // what ResolveName finds
    QString addressResult; // what ResolveAddress finds
    // The echo: the status it returns and what it leaves in the record.
    std::int32_t status = 0;
    bool replyData = true;            // an echo reply carried the payload back
    std::int32_t rtt = 7;             // written when >= 0
    std::function<void()> duringEcho; // runs while the echo "blocks"
    bool echoNotPermitted = false;    // the echo found no handle for want of the right to ping

    QStringList calls;
    QStringList echoTargets;
    int openSessions = 0;

    bool SocketsStartup() override {
        calls << QStringLiteral("SocketsStartup");
        if (startupOk)
            ++openSessions;
        return startupOk;
    }
    void SocketsCleanup(net::Alerts& alerts) override {
        calls << QStringLiteral("SocketsCleanup");
        --openSessions;
        if (!cleanupOk)
            alerts.MessageBox(QStringLiteral("Windows Sockets error occurred in Cleanup."),
                              net::MessageIcon::Warning);
    }
    QString ResolveName(const QString& name) override {
        calls << QStringLiteral("ResolveName:") + name;
        return nameResult;
    }
    QString ResolveAddress(const QString& address) override {
        calls << QStringLiteral("ResolveAddress:") + address;
        return addressResult;
    }
    std::int32_t PingHost(const QString& host, const QString& data, Module1::EchoReply& reply) override {
        calls << QStringLiteral("PingHost:") + host + QLatin1Char(':') + data;
        echoTargets << host;
        if (duringEcho)
            duringEcho();
        reply.Status = status;
        if (rtt >= 0)
            reply.RoundTripTime = rtt;
        if (replyData)
            reply.DataArea.replace(0, data.size(), data);
        return status;
    }
    bool EchoNotPermitted() override { return echoNotPermitted; }
    std::optional<std::int64_t> RoundTripMicros() override {
        return replyData && rtt >= 0 ? std::optional<std::int64_t>(rtt * 1000 + 250) : std::nullopt;
    }
    void AbandonWaits() override {} // nothing of it waits
};
