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

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// One method call as the server received it: the method name and its argument fields, unescaped.
struct ServerCall {
    std::string method;
    std::vector<std::string> fields;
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

namespace notification_capture_detail
{

[[noreturn]] inline void Fail(const std::string& Path, std::size_t Line, const std::string& What)
{
    throw std::runtime_error(Path + ":" + std::to_string(Line) + ": " + What);
}

inline int HexDigit(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

inline std::string Unescape(const std::string& Field, const std::string& Path, std::size_t Line)
{
    std::string Out;
    for (std::size_t I = 0; I < Field.size(); ++I) {
        if (Field[I] != '\\') {
            Out += Field[I];
            continue;
        }
        if (++I == Field.size())
            Fail(Path, Line, "field ends in a lone backslash");
        switch (Field[I]) {
        case '\\':
            Out += '\\';
            break;
        case 't':
            Out += '\t';
            break;
        case 'n':
            Out += '\n';
            break;
        case 'r':
            Out += '\r';
            break;
        case 'x': {
            int High = I + 1 < Field.size() ? HexDigit(Field[I + 1]) : -1;
            int Low = I + 2 < Field.size() ? HexDigit(Field[I + 2]) : -1;
            if (High < 0 || Low < 0)
                Fail(Path, Line, "bad \\x escape");
            Out += static_cast<char>(High * 16 + Low);
            I += 2;
            break;
        }
        default:
            Fail(Path, Line, std::string("unknown escape \\") + Field[I]);
        }
    }
    return Out;
}

inline long long ToNumber(const std::string& Text, const std::string& Path, std::size_t Line)
{
    if (Text.empty())
        Fail(Path, Line, "empty number field");
    errno = 0;
    char* End = nullptr;
    long long Value = std::strtoll(Text.c_str(), &End, 10);
    if (errno != 0 || *End != '\0')
        Fail(Path, Line, "not a number: " + Text);
    return Value;
}

// Hands out the fields of one call in order.
class FieldReader
{
public:
    FieldReader(const ServerCall& Call, const std::string& Path, std::size_t Line)
        : Call(Call), Path(Path), Line(Line)
    {
    }
    const std::string& Next()
    {
        if (Pos == Call.fields.size())
            Fail(Path, Line, Call.method + " call has too few fields");
        return Call.fields[Pos++];
    }
    long long NextNumber() { return ToNumber(Next(), Path, Line); }
    std::size_t NextCount()
    {
        long long Count = NextNumber();
        if (Count < 0 || static_cast<std::size_t>(Count) > Call.fields.size())
            Fail(Path, Line, "impossible element count");
        return static_cast<std::size_t>(Count);
    }
    void ExpectEnd() const
    {
        if (Pos != Call.fields.size())
            Fail(Path, Line, Call.method + " call has too many fields");
    }

private:
    const ServerCall& Call;
    const std::string& Path;
    std::size_t Line;
    std::size_t Pos = 0;
};

inline NotifyCall ParseNotify(const ServerCall& Call, const std::string& Path, std::size_t Line)
{
    FieldReader Fields(Call, Path, Line);
    NotifyCall Notify;
    Notify.app_name = Fields.Next();
    Notify.replaces_id = static_cast<std::uint32_t>(Fields.NextNumber());
    Notify.icon = Fields.Next();
    Notify.summary = Fields.Next();
    Notify.body = Fields.Next();
    for (std::size_t N = Fields.NextCount(); N > 0; --N)
        Notify.actions.push_back(Fields.Next());
    for (std::size_t N = Fields.NextCount(); N > 0; --N) {
        std::string Name = Fields.Next();
        Notify.hints.emplace_back(Name, Fields.Next());
    }
    Notify.expire_timeout = static_cast<std::int32_t>(Fields.NextNumber());
    Fields.ExpectEnd();
    return Notify;
}

// Calls with their line numbers, so that a Notify line can be reported where it stands.
inline std::vector<std::pair<ServerCall, std::size_t>> ReadNumbered(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In)
        throw std::runtime_error(Path + ": cannot read the notification capture");
    std::vector<std::pair<ServerCall, std::size_t>> Calls;
    std::string Text;
    std::size_t Line = 0;
    while (std::getline(In, Text)) {
        ++Line;
        ServerCall Call;
        std::size_t Start = 0;
        bool First = true;
        while (true) {
            std::size_t Tab = Text.find('\t', Start);
            std::string Field = Unescape(Text.substr(Start, Tab - Start), Path, Line);
            if (First)
                Call.method = Field;
            else
                Call.fields.push_back(Field);
            First = false;
            if (Tab == std::string::npos)
                break;
            Start = Tab + 1;
        }
        if (Call.method.empty())
            Fail(Path, Line, "line without a method name");
        Calls.emplace_back(std::move(Call), Line);
    }
    return Calls;
}

} // namespace notification_capture_detail

// The capture file of the harness this process runs under (NOTIFICATION_CAPTURE), or "" when it
// runs under none.
inline std::string NotificationCapturePath()
{
    const char* Path = std::getenv("NOTIFICATION_CAPTURE");
    return Path != nullptr ? Path : "";
}

// Every call the server received, in the order received.
inline std::vector<ServerCall> ReadServerCalls(const std::string& Path)
{
    std::vector<ServerCall> Calls;
    for (auto& Numbered : notification_capture_detail::ReadNumbered(Path))
        Calls.push_back(std::move(Numbered.first));
    return Calls;
}

// The Notify calls the server received, in the order received.
inline std::vector<NotifyCall> ReadNotifyCalls(const std::string& Path)
{
    std::vector<NotifyCall> Calls;
    for (const auto& Numbered : notification_capture_detail::ReadNumbered(Path))
        if (Numbered.first.method == "Notify")
            Calls.push_back(
                notification_capture_detail::ParseNotify(Numbered.first, Path, Numbered.second));
    return Calls;
}

// The Notify call among the calls of ReadServerCalls; raises std::runtime_error when Call is no
// well-formed Notify call.
inline NotifyCall ToNotifyCall(const ServerCall& Call)
{
    if (Call.method != "Notify")
        throw std::runtime_error("not a Notify call: " + Call.method);
    return notification_capture_detail::ParseNotify(Call, "capture", 0);
}

// How many calls of Method the server received.
inline std::size_t CountServerCalls(const std::string& Path, const std::string& Method)
{
    std::size_t Count = 0;
    for (const ServerCall& Call : ReadServerCalls(Path))
        if (Call.method == Method)
            ++Count;
    return Count;
}
