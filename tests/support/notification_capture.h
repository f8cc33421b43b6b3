#pragma once

// Reads the capture that tests/support/with-notification-server.sh writes: the method calls that
// the mock notification server received, one a line (format in that script's header).
//
// A test runs under the harness, as a CTest command or as a child it starts itself:
//
//     with-notification-server.sh CAPTURE_FILE -- ./my_test
//
// and reads what the server has received so far, in the test process or after the child ended:
//
//     #include "notification_capture.h"
//     std::vector<NotifyCall> Calls = ReadNotifyCalls(NotificationCapturePath());
//     EXPECT_EQ(Calls.at(0).summary, "Game Mode Daemon Running");
//
// A call's line is written before the server replies, so a synchronous call (libnotify's show)
// that has returned is already in the file. The texts are the bytes the server received.
// Malformed input raises std::runtime_error naming the file and line.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One method call as the server received it: the method name and its argument fields, unescaped.
struct ServerCall {
    std::string method;
    std::vector<std::string> fields;
    std::string where; // the file and line it was read from, for messages
};

// One org.freedesktop.Notifications.Notify call.
struct NotifyCall {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::vector<std::pair<std::string, std::string>> hints; // name, value as text
    std::int32_t expire_timeout = 0;
};

// The capture file of the harness this process runs under (NOTIFICATION_CAPTURE), or "" when it
// runs under none.
std::string NotificationCapturePath();

// Every call the server received, in the order received.
std::vector<ServerCall> ReadServerCalls(const std::string& Path);

// The Notify calls the server received, in the order received.
std::vector<NotifyCall> ReadNotifyCalls(const std::string& Path);

// The Notify calls among Calls (some of those ReadServerCalls gave), in their order; raises
// std::runtime_error for one that is not well-formed.
std::vector<NotifyCall> NotifyCallsAmong(const std::vector<ServerCall>& Calls);
