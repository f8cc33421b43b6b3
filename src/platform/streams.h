#pragma once

#include "platform/tobject.h"

#include <cstddef>
#include <string>

// A source of bytes, read from its front to its end.
class TStream : public TObject
{
public:
    ~TStream() override = default;

    // Reads at most Count bytes into Buffer and returns how many it read; 0 means the end of the
    // stream. A read that fails counts as the end.
    virtual std::size_t Read(void* Buffer, std::size_t Count) = 0;
};

// A stream of bytes held in memory.
class TStringStream : public TStream
{
public:
    explicit TStringStream(std::string AData = {});
    ~TStringStream() override = default;

    std::size_t Read(void* Buffer, std::size_t Count) override;

private:
    std::string FData;
    std::size_t FPosition = 0;
};
