// Byte-level writers of the TDS token stream, used by the test server and its replies.
#pragma once

#include "support/tds_reply.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quarlend::testing::tds {

enum Token : std::uint8_t {
  kColMetadata = 0x81,
  kError = 0xAA,
  kInfo = 0xAB,
  kLoginAck = 0xAD,
  kFeatureExtAck = 0xAE,
  kSspi = 0xED,
  kFedAuthInfo = 0xEE,
  kRow = 0xD1,
  kNbcRow = 0xD2,
  kEnvChange = 0xE3,
};

enum EnvChangeType : std::uint8_t {
  kEnvDatabase = 1,
  kEnvLanguage = 2,
  kEnvPacketSize = 4,
  kEnvCollation = 7,
  kEnvBeginTransaction = 8,
  kEnvCommitTransaction = 9,
  kEnvRollbackTransaction = 10,
  kEnvResetConnection = 18,
  kEnvRouting = 20,
};

enum DoneStatus : std::uint16_t {
  kDoneFinal = 0x00,
  kDoneMore = 0x01,
  kDoneError = 0x02,
  kDoneCount = 0x10,
  kDoneAttention = 0x20,
};

void put8(std::string& out, std::uint8_t v);
void put16(std::string& out, std::uint16_t v);
void put32(std::string& out, std::uint32_t v);
void put64(std::string& out, std::uint64_t v);
void putUtf16(std::string& out, QStringView text);
void putBVarChar(std::string& out, QStringView text);   // length in characters (one byte), UTF-16LE
void putUsVarChar(std::string& out, QStringView text);  // length in characters (two bytes), UTF-16LE
void putBVarByte(std::string& out, std::string_view bytes);

void putColMetadata(std::string& out, const std::vector<Column>& columns);
// One value in the ROW form of its column, or without its length prefix when bare (inside sql_variant).
void putValue(std::string& out, const Column& column, const Value& value);
void putRow(std::string& out, const std::vector<Column>& columns, const Row& values, bool nullBitmap);
void putMessage(std::string& out, const ServerMessage& message, QStringView serverName);
void putDone(std::string& out, DoneToken token, std::uint16_t status, std::uint16_t command, std::uint64_t count);
void putEnvChange(std::string& out, std::uint8_t type, std::string_view newValue, std::string_view oldValue);
void putEnvChange(std::string& out, std::uint8_t type, QStringView newValue, QStringView oldValue);
void putRouting(std::string& out, QStringView host, std::uint16_t port);  // ENVCHANGE routing over TCP
void putLoginAck(std::string& out, std::uint32_t tdsVersion);            // SQL Server 16.0.1000
void putSspi(std::string& out, std::string_view token);
// FEDAUTHINFO with the STS URL and the SPN.
void putFedAuthInfo(std::string& out, QStringView stsUrl, QStringView spn);

// Text of a char or varchar value in the column's code page; throws std::invalid_argument when it cannot.
std::string encodeText(const QString& text, int codePage);

}  // namespace quarlend::testing::tds
