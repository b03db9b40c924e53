#include "net/vcUrlGateManagerUnit.h"

#include "net/HttpClient.h"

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
        if (gate->CanHandle(url)) {
            // The file's address is a step from the link: a link on https stays there.
            QString address = gate->Handle(url);
            net::RefuseLeavingHttps(url, address);
            return address;
        }
    return url;
}
