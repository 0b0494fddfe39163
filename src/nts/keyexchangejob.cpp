#include "keyexchangejob.h"

#include <memory>

KeyExchangeJob::KeyExchangeJob(QObject *parent)
    : QObject(parent)
{
}

void KeyExchangeJob::SetRunner(Runner replacement)
{
    runner = std::move(replacement);
}

void KeyExchangeJob::Cancel()
{
    call.Cancel();
}

void KeyExchangeJob::Start(const Nts::KeyExchangeRequest &request, Done done)
{
    // Shared by the exchange's thread, which polls it, and the call's interrupt, which raises it.
    auto cancel = std::make_shared<Nts::CancelToken>();
    call.Start([request, run = runner, cancel] { return run(request, *cancel); }, std::move(done),
               [](const std::string &why) -> Nts::KeyExchangeOutcome {
                   return Nts::KeyExchangeFailure{Nts::KeyExchangeFailureKind::ConnectFailed, why, 0};
               },
               [cancel] { cancel->Cancel(); });
}
