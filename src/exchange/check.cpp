#include "check.h"

#include "message.h"

ByteString BeginCheck(ExchangeState &state, bool version3, std::uint32_t tickToken,
                      const LogSink &AddLog)
{
    AddLog("Udp1.Send...");
    ByteString request = BuildRequest(version3, tickToken);
    state.SentTick = tickToken;
    state.RequestPeer.reset(); // nothing is outstanding until this request has gone out
    return request;
}
