#pragma once
// The configuration of a protected file: the container entry "config", UTF-16LE text (an odd last byte
// is ignored) holding the enciphered text form of an XML configuration tree.
//
// Keys the system reads (table / variable, default):
//   Params / 3                     player version the file needs ("0")
//   Params / WinPlayerHash         Windows player build; only its presence matters ("")
//   Params / MacPlayerHash         player hash of the build this system starts ("")
//   Params / EncryptedContentHash  lower-case hex MD5 of the entry "video" ("")
//   Params / ID                    identifier of the protected file ("")
//   InetPartners / CashPoints      partner identifier ("")
// The configuration is not authenticated: anyone holding the key can write one. Treat every value as
// untrusted input.

#include "foundation/Configurator.h"
#include "foundation/suComHelpersUnit.h"
#include "player/vcvcpResourceStorageUnit.h"

#include <QString>

#include <memory>

// A local .vcp file (extension compared with ASCII case folding); its container must be complete.
std::unique_ptr<TConfigurator> LoadConfigFromFile(const QString &fileName);
std::unique_ptr<TConfigurator> LoadConfigFromStream(std::shared_ptr<IStream> stream, bool checkIntegrity);
std::unique_ptr<TConfigurator> LoadConfigFromReader(TvcVcpReader &reader, bool checkIntegrity);
// Deciphers and parses a config entry read from its current position; the stream stays the caller's.
// An entry above 16 MiB is refused with "Error receiving config stream", as a missing one is.
std::unique_ptr<TConfigurator> ParseConfigEntry(TStream &entry);

// Params/EncryptedContentHash; '' when missing or 32 zeros.
QString GetEncryptedContentHash(const TConfigurator &config);
QString GetCashPoints(const TConfigurator &config);
QString GetConfigBookId(const TConfigurator &config);
