#include "check.h"

#include "message.h"

ByteString BeginCheck(ExchangeState &state, bool version3, std::uint32_t tickToken)
{
    ByteString request = BuildRequest(version3, tickToken);
    state.SentTick = tickToken;
    state.RequestPeer.reset();
    return request;
}
