#include "platform/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

TStringStream::TStringStream(std::string AData) : FData(std::move(AData)) {}

std::size_t TStringStream::Read(void* Buffer, std::size_t Count)
{
    const std::size_t N = std::min(Count, FData.size() - FPosition);
    if (N > 0)
        std::memcpy(Buffer, FData.data() + FPosition, N);
    FPosition += N;
    return N;
}

std::size_t THandleStream::Read(void* Buffer, std::size_t Count)
{
    for (;;) {
        const ssize_t N = ::read(FHandle, Buffer, Count);
        if (N >= 0)
            return static_cast<std::size_t>(N);
        if (errno != EINTR)
            return 0;
    }
}
