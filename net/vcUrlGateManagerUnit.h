#pragma once
// Link gates: a gate recognises the share links of one cloud service and turns them into the
// address of the file's bytes. The manager asks its gates in the order they were registered; the
// first that accepts a link answers for it. Main thread only.

#include <QString>

#include <memory>
#include <vector>

class TBaseGate
{
public:
    virtual ~TBaseGate() = default;
    virtual bool CanHandle(const QString &url) = 0;
    // The direct address; raises what the service's answer or the network raised.
    virtual QString Handle(const QString &url) = 0;
};

class TUrlGateManager
{
public:
    // The process-wide manager, made on first use.
    static TUrlGateManager &Instance();

    // Appends a gate of class T made with its plain constructor.
    template <class T> void RegisterGate() { RegisterGate(std::make_unique<T>()); }
    void RegisterGate(std::unique_ptr<TBaseGate> gate);

    // The answer of the first gate that accepts `url`; `url` itself when none does. An answer that
    // would take a link on https off it raises net::RefuseLeavingHttps's error.
    QString UngateUrl(const QString &url);

    int Count() const { return static_cast<int>(m_gates.size()); }
    // Removes every gate (tests).
    void Clear() { m_gates.clear(); }

private:
    std::vector<std::unique_ptr<TBaseGate>> m_gates;
};
