/*
 * Turns the text of a notification capture into typed records, one call per line with
 * tab-separated, backslash-escaped fields. ReadServerCalls splits and unescapes each line into a
 * ServerCall; NotifyCallsAmong picks out the Notify calls, and ToNotifyCall walks their fields
 * through a FieldReader. Each record carries its path and line number in `where`, so that
 * malformed input at either stage raises an error naming its source.
 */
#include "notification_capture.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace
{

[[noreturn]] void Fail(const std::string& Where, const std::string& What)
{
    throw std::runtime_error(Where + ": " + What);
}

int HexDigit(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

std::string Unescape(const std::string& Field, const std::string& Where)
{
    std::string Out;
    for (std::size_t I = 0; I < Field.size(); ++I) {
        if (Field[I] != '\\') {
            Out += Field[I];
            continue;
        }
        if (++I == Field.size())
            Fail(Where, "field ends in a lone backslash");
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
            const int High = I + 1 < Field.size() ? HexDigit(Field[I + 1]) : -1;
            const int Low = I + 2 < Field.size() ? HexDigit(Field[I + 2]) : -1;
            if (High < 0 || Low < 0)
                Fail(Where, "bad \\x escape");
            Out += static_cast<char>(High * 16 + Low);
            I += 2;
            break;
        }
        default:
            Fail(Where, std::string("unknown escape \\") + Field[I]);
        }
    }
    return Out;
}

// Hands out the fields of one call in order.
class FieldReader
{
public:
    // Keeps only a reference, so the call must outlive the reader.
    explicit FieldReader(const ServerCall& Call) : Call(Call) {}
    const std::string& Next()
    {
        if (Pos == Call.fields.size())
            Fail(Call.where, Call.method + " call has too few fields");
        return Call.fields[Pos++];
    }
    long long NextNumber()
    {
        const std::string& Text = Next();
        // strtoll reports overflow only through errno and never clears it, so a stale value would
        // reject a good number. Empty text needs its own test below, since End would then already
        // point at the terminator.
        errno = 0;
        char* End = nullptr;
        const long long Value = std::strtoll(Text.c_str(), &End, 10);
        if (Text.empty() || errno != 0 || *End != '\0')
            Fail(Call.where, "not a number: \"" + Text + "\"");
        return Value;
    }
    std::size_t NextCount()
    {
        const long long Count = NextNumber();
        // Bounds the count by all the call's fields, not those left; a count that passes but is
        // still too large fails in Next.
        if (Count < 0 || static_cast<std::size_t>(Count) > Call.fields.size())
            Fail(Call.where, "impossible element count");
        return static_cast<std::size_t>(Count);
    }
    void ExpectEnd() const
    {
        if (Pos != Call.fields.size())
            Fail(Call.where, Call.method + " call has too many fields");
    }

private:
    const ServerCall& Call;
    std::size_t Pos = 0;
};

// A Notify call's fields, in the order of its signature.
NotifyCall ToNotifyCall(const ServerCall& Call)
{
    FieldReader Fields(Call);
    NotifyCall Notify;
    Notify.app_name = Fields.Next();
    Notify.replaces_id = static_cast<std::uint32_t>(Fields.NextNumber());
    Notify.icon = Fields.Next();
    Notify.summary = Fields.Next();
    Notify.body = Fields.Next();
    for (std::size_t N = Fields.NextCount(); N > 0; --N)
        Notify.actions.push_back(Fields.Next());
    for (std::size_t N = Fields.NextCount(); N > 0; --N) {
        // Read in its own statement because the order in which arguments are evaluated is
        // unspecified, and the name comes before the value.
        std::string Name = Fields.Next();
        Notify.hints.emplace_back(std::move(Name), Fields.Next());
    }
    Notify.expire_timeout = static_cast<std::int32_t>(Fields.NextNumber());
    Fields.ExpectEnd();
    return Notify;
}

} // namespace

std::string NotificationCapturePath()
{
    const char* Path = std::getenv("NOTIFICATION_CAPTURE");
    return Path != nullptr ? Path : "";
}

std::vector<ServerCall> ReadServerCalls(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In)
        throw std::runtime_error(Path + ": cannot read the notification capture");
    std::vector<ServerCall> Calls;
    std::string Text;
    for (std::size_t Line = 1; std::getline(In, Text); ++Line) {
        ServerCall Call;
        Call.where = Path + ":" + std::to_string(Line);
        for (std::size_t Start = 0;;) {
            // Splitting comes before unescaping, so an escaped tab stays inside its field. On the
            // last field Tab is npos, and substr cuts the oversized length at the line's end. A
            // trailing tab yields a final empty field.
            const std::size_t Tab = Text.find('\t', Start);
            std::string Field = Unescape(Text.substr(Start, Tab - Start), Call.where);
            if (Start == 0)
                Call.method = std::move(Field);
            else
                Call.fields.push_back(std::move(Field));
            if (Tab == std::string::npos)
                break;
            Start = Tab + 1;
        }
        if (Call.method.empty())
            Fail(Call.where, "line without a method name");
        Calls.push_back(std::move(Call));
    }
    return Calls;
}

std::vector<NotifyCall> ReadNotifyCalls(const std::string& Path)
{
    return NotifyCallsAmong(ReadServerCalls(Path));
}

std::vector<NotifyCall> NotifyCallsAmong(const std::vector<ServerCall>& Calls)
{
    std::vector<NotifyCall> Notifies;
    for (const ServerCall& Call : Calls)
        if (Call.method == "Notify")
            Notifies.push_back(ToNotifyCall(Call));
    return Notifies;
}
