#pragma once

#include "sqlclient/byte_source.h"
#include "sqlclient/collation.h"
#include "sqlclient/sql_value.h"
#include "sqlclient/tokens.h"
#include "sqlclient/type_info.h"

#include <vector>

namespace quarlend::sqlclient {

// What TokenReader::next() found.
enum class TokenKind : quint8 {
    End,            // the message is over
    ColumnMetadata, // a result set begins: columns()
    Row,            // a row of the current result set: readRow(), or next() to skip it
    Done,           // done()
    Message,        // message(): an ERROR or INFO token
    EnvChange,      // envChange()
    LoginAck,       // loginAck()
    ReturnStatus,   // returnStatus()
    FeatureExtAck,  // featureAcks()
    FedAuthInfo,    // fedAuthInfo()
    Sspi,           // sspi(): the server's next security token of a Windows sign-in
};

struct TokenReaderOptions {
    // The largest single value (text, binary, xml, CLR type) that is built; a longer one throws
    // TdsProtocolError. Values that are skipped are walked whatever their size.
    qint64 maxValueBytes = 0x7FFFFFFF;
};

// Reads the token stream of one server message (a login reply, a batch reply, ...), pulling its
// bytes from a ByteSource as it goes, so a reply of any size passes through with only the current
// row in memory. Values are decoded straight from the source's pieces; a row that the caller does
// not read is walked but not decoded. RETURNVALUE, ORDER, TABNAME, COLINFO, OFFSET and SESSIONSTATE
// tokens are skipped.
//
// Everything the server sends is checked against what remains; malformed bytes throw
// TdsProtocolError, and failures of the source (time-out, cancellation) pass through. After a throw
// the reader is not used again. One reader serves one thread.
class TokenReader {
public:
    explicit TokenReader(ByteSource& source, TokenReaderOptions options = {});
    ~TokenReader();
    TokenReader(const TokenReader&) = delete;
    TokenReader& operator=(const TokenReader&) = delete;

    // Moves to the next token the caller needs to see (skipping an unread row first).
    TokenKind next();

    // The current result set's columns (from the last ColumnMetadata).
    const std::vector<Column>& columns() const { return columns_; }

    // The values of the row that next() just reported, by column position (NULL as a null value).
    // Throws InvalidOperationError when next() did not just report a row.
    const std::vector<SqlValue>& readRow();

    const DoneToken& done() const { return done_; }
    const ServerMessage& message() const { return message_; }
    const EnvChange& envChange() const { return envChange_; }
    const LoginAck& loginAck() const { return loginAck_; }
    qint32 returnStatus() const { return returnStatus_; }
    const std::vector<FeatureAck>& featureAcks() const { return featureAcks_; }
    const FedAuthInfo& fedAuthInfo() const { return fedAuthInfo_; }
    const QByteArray& sspi() const { return sspi_; }

    // Rows changed by the statements so far: the sum of the counts of DONE tokens that report a
    // count for anything but a SELECT; -1 while there is none.
    qint64 recordsAffected() const { return recordsAffected_; }

private:
    enum class RowState : quint8 { None, Pending, Read };

    bool fetch();
    void refill();
    quint8 u8();
    quint16 u16();
    quint32 u32();
    quint64 u64();
    const char* bytes(qsizetype n);
    const char* gather(qsizetype n);
    void skip(qint64 n);
    void appendTo(QByteArray& out, qint64 n);
    QString bVarchar();
    QString usVarchar();

    void readColumnMetadata();
    TypeInfo readTypeInfo();
    void readRowValues(bool decode);
    void readValue(const TypeInfo& type, const CharDecoder* chars, SqlValue* out);
    void readShortValue(const TypeInfo& type, const CharDecoder* chars, qsizetype size, SqlValue* out);
    void readTextPointerValue(const TypeInfo& type, const CharDecoder* chars, SqlValue* out);
    void readPlpValue(const TypeInfo& type, const CharDecoder* chars, SqlValue* out);
    void finishLargeValue(const TypeInfo& type, const CharDecoder* chars, SqlValue& out);
    void readDone(quint8 token);
    void readMessage(quint8 token);
    void readEnvChange();
    void readLoginAck();
    void skipReturnValue();
    void readFeatureExtAck();
    void readFedAuthInfo();

    ByteSource& source_;
    TokenReaderOptions options_;
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    bool sourceEnded_ = false;

    bool haveMetadata_ = false;
    bool metadataSinceDone_ = false;
    RowState rowState_ = RowState::None;
    bool rowIsNbc_ = false;
    std::vector<Column> columns_;
    std::vector<const CharDecoder*> columnDecoders_;
    std::vector<SqlValue> row_;
    std::vector<quint8> nullBitmap_;
    CharDecoders decoders_;
    QByteArray scratch_;
    QByteArray large_;

    DoneToken done_;
    ServerMessage message_;
    EnvChange envChange_;
    LoginAck loginAck_;
    qint32 returnStatus_ = 0;
    std::vector<FeatureAck> featureAcks_;
    FedAuthInfo fedAuthInfo_;
    QByteArray sspi_;
    qint64 recordsAffected_ = -1;
};

} // namespace quarlend::sqlclient
