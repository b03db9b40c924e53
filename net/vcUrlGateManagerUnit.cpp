#include "net/vcUrlGateManagerUnit.h"

TUrlGateManager &TUrlGateManager::Instance()
{
    static TUrlGateManager instance;
    return instance;
}

void TUrlGateManager::RegisterGate(std::unique_ptr<TBaseGate> gate)
{
    m_gates.push_back(std::move(gate));
}

QString TUrlGateManager::UngateUrl(const QString &url)
{
    for (const auto &gate : m_gates)
        if (gate->CanHandle(url))
            return gate->Handle(url);
    return url;
}
