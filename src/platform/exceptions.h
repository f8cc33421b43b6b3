#pragma once

#include <stdexcept>
#include <string>

// The root of the exceptions the platform raises. The message is UTF-8 text meant for the user.
class Exception : public std::runtime_error
{
public:
    explicit Exception(const std::string& Msg) : std::runtime_error(Msg) {}
    std::string Message() const { return what(); }
};

// Starting a child process failed.
class EProcess : public Exception
{
public:
    using Exception::Exception;
};

// A resource built into the program (a form description, say) is missing.
class EResNotFound : public Exception
{
public:
    using Exception::Exception;
};
