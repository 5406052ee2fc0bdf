// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/session_bus.h"

#include <QDBusConnection>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/local_socket.h"

namespace platform {

namespace {

// "%2f" and the like stand for one byte each (the D-Bus reference, "Server Addresses").
std::string unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            out += static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// The Hello call every client sends first, as the bus requires (the D-Bus reference, "Message
// Bus Messages"): little-endian, serial 1, no body; the header fields are (code, variant) structs,
// each aligned to 8 bytes ("Message Format").
std::string helloMessage() {
    std::string m{'l', 1 /* method call */, 0, 1 /* protocol version */};
    const auto u32 = [&m](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto align = [&m](std::size_t n) { m.resize((m.size() + n - 1) / n * n, '\0'); };
    u32(0); // body length
    u32(1); // serial
    const std::size_t lengthAt = m.size();
    u32(0); // header field array length, filled in below
    const std::size_t fieldsStart = m.size();
    const auto field = [&](char code, char type, const std::string& value) {
        align(8);
        m += code;
        m += '\1';
        m += type;
        m += '\0';
        u32(static_cast<std::uint32_t>(value.size()));
        m += value;
        m += '\0';
    };
    field(1, 'o', "/org/freedesktop/DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', "Hello");
    field(6, 's', "org.freedesktop.DBus");
    const auto length = static_cast<std::uint32_t>(m.size() - fieldsStart);
    for (int i = 0; i < 4; ++i)
        m[lengthAt + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    align(8);
    return m;
}

std::string hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

} // namespace

std::vector<BusSocket> busSockets(const std::string& address) {
    std::vector<BusSocket> sockets;
    for (const std::string& entry : split(address, ';')) {
        const std::size_t colon = entry.find(':');
        if (colon == std::string::npos || entry.substr(0, colon) != "unix")
            continue;
        for (const std::string& pair : split(entry.substr(colon + 1), ',')) {
            const std::size_t equals = pair.find('=');
            const std::string key = pair.substr(0, equals);
            if (equals == std::string::npos || (key != "path" && key != "abstract"))
                continue;
            sockets.push_back({unescape(pair.substr(equals + 1)), key == "abstract"});
        }
    }
    return sockets;
}

std::optional<bool> busAnswersAt(const BusSocket& socket, std::chrono::milliseconds bound) {
    const SteadyClock::time_point deadline = SteadyClock::now() + bound;
    const UniqueFd fd = connectLocalSocket(socket.name, socket.abstract);
    if (!fd)
        return std::nullopt;
    // The bus speaks first only once a client has authenticated (the D-Bus reference,
    // "Authentication Protocol"): a NUL byte, then EXTERNAL with our user id in hex.
    const std::string auth = std::string(1, '\0') + "AUTH EXTERNAL " + hex(std::to_string(getuid())) + "\r\n";
    if (!sendAll(fd.get(), auth, deadline))
        return false;
    const auto line = [](const std::string& s) { return s.find("\r\n") != std::string::npos; };
    const std::string answer = receiveUntil(fd.get(), line, 4096, deadline);
    if (!line(answer))
        return false;
    // A bus that refuses us has answered all the same, and Qt hears its refusal at once too.
    if (answer.rfind("OK ", 0) != 0)
        return true;
    if (!sendAll(fd.get(), "BEGIN\r\n" + helloMessage(), deadline))
        return false;
    // The fixed part of the first message back is enough: its type says a reply or an error.
    const auto header = [](const std::string& s) { return s.size() >= 16; };
    const std::string reply = receiveUntil(fd.get(), header, 16, deadline);
    return header(reply) && (reply[1] == 2 /* method return */ || reply[1] == 3 /* error */);
}

std::optional<bool> sessionBusAnswers(std::chrono::milliseconds bound) {
    std::vector<BusSocket> sockets;
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        sockets = busSockets(address);
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        // Where libdbus looks when no address is given (dbus-launch(1), "AUTOMATIC LAUNCHING").
        const std::string path = std::string(runtime) + "/bus";
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            sockets.push_back({path, false});
    }
    if (sockets.empty())
        return std::nullopt;
    // libdbus takes the first address that connects; so does this check.
    for (const BusSocket& socket : sockets)
        if (const std::optional<bool> answers = busAnswersAt(socket, bound))
            return answers;
    return false;
}

bool threadCanStart(std::string& why) {
    pthread_t probe;
    const int error = pthread_create(
        &probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
    if (error != 0) {
        why = std::strerror(error);
        return false;
    }
    pthread_join(probe, nullptr);
    return true;
}

bool startSessionBusThread(std::string& why) {
    // Whether the thread Qt is about to start can be had, told here rather than never.
    if (!threadCanStart(why))
        return false;
    (void)QDBusConnection::sessionBus();
    return true;
}

void runWithoutSessionBus() {
    // An address of a kind libdbus does not know fails at once, without a search or a launch.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
}

} // namespace platform
