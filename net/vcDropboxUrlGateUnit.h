#pragma once
// Dropbox share links: "http[s]://[www.]<web host>/<rest>" becomes "https://<content host>/<rest>"
// without any network access. The hosts come from the product settings (DropboxWebHost,
// DropboxContentHost).

#include "net/vcUrlGateManagerUnit.h"

class TDropboxUrlGate : public TBaseGate
{
public:
    bool CanHandle(const QString &url) override;
    QString Handle(const QString &url) override;

private:
    // The length of the prefix `url` starts with; 0 for none.
    static qsizetype PrefixLength(const QString &url);
};
