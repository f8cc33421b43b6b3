/*
 * Serves a string's bytes in pieces; FPosition never passes FData.size(), so the unsigned
 * subtraction in Read cannot wrap around.
 */
#include "platform/streams.h"

#include <algorithm>
#include <cstring>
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
