#include "sqlclient/token_reader.h"

#include "platform/errors.h"
#include "sqlclient/tds_protocol_error.h"
#include "sqlclient/value_decoder.h"
#include "sqlclient/wire_format.h"

#include <cstring>
#include <limits>

namespace quarlend::sqlclient {

namespace {

namespace Tok {
enum : quint8 {
    Offset = 0x78,
    ReturnStatus = 0x79,
    ColMetadata = 0x81,
    TabName = 0xA4,
    ColInfo = 0xA5,
    Order = 0xA9,
    Error = 0xAA,
    Info = 0xAB,
    ReturnValue = 0xAC,
    LoginAck = 0xAD,
    FeatureExtAck = 0xAE,
    Row = 0xD1,
    NbcRow = 0xD2,
    EnvChange = 0xE3,
    SessionState = 0xE4,
    Sspi = 0xED,
    FedAuthInfo = 0xEE,
    Done = 0xFD,
    DoneProc = 0xFE,
    DoneInProc = 0xFF,
};
} // namespace Tok

constexpr quint64 PlpNull = 0xFFFFFFFFFFFFFFFFull;
constexpr quint64 PlpUnknownLength = 0xFFFFFFFFFFFFFFFEull;
constexpr qint64 InitialReserve = 1 << 20;
constexpr quint32 MaxVariantBytes = 0xFFFF;
constexpr quint32 MaxSmallTokenBytes = 1 << 20;
constexpr quint8 FeatureAckEnd = 0xFF;

} // namespace

TokenReader::TokenReader(ByteSource& source, TokenReaderOptions options) : source_(source), options_(options) {}

TokenReader::~TokenReader() = default;

// ---- bytes from the source ----

bool TokenReader::fetch()
{
    if (sourceEnded_)
        return false;
    const QByteArrayView piece = source_.next();
    if (piece.isEmpty()) {
        sourceEnded_ = true;
        pos_ = end_ = nullptr;
        return false;
    }
    pos_ = piece.data();
    end_ = pos_ + piece.size();
    return true;
}

void TokenReader::refill()
{
    if (!fetch())
        throwProtocolError("the reply ends in the middle of a token");
}

quint8 TokenReader::u8()
{
    if (pos_ == end_)
        refill();
    return quint8(*pos_++);
}

quint16 TokenReader::u16()
{
    return wire::loadU16(bytes(2));
}

quint32 TokenReader::u32()
{
    return wire::loadU32(bytes(4));
}

quint64 TokenReader::u64()
{
    return wire::loadU64(bytes(8));
}

// n contiguous bytes, straight from the current piece when they are all in it. The pointer is
// valid until the next read.
const char* TokenReader::bytes(qsizetype n)
{
    if (end_ - pos_ >= n) {
        const char* p = pos_;
        pos_ += n;
        return p;
    }
    return gather(n);
}

const char* TokenReader::gather(qsizetype n)
{
    if (scratch_.size() < n)
        scratch_.resize(n);
    char* out = scratch_.data();
    qsizetype have = 0;
    while (have < n) {
        if (pos_ == end_)
            refill();
        const qsizetype k = std::min(n - have, qsizetype(end_ - pos_));
        std::memcpy(out + have, pos_, size_t(k));
        pos_ += k;
        have += k;
    }
    return scratch_.constData();
}

void TokenReader::skip(qint64 n)
{
    while (n > 0) {
        if (pos_ == end_)
            refill();
        const qint64 k = std::min<qint64>(n, end_ - pos_);
        pos_ += k;
        n -= k;
    }
}

void TokenReader::appendTo(QByteArray& out, qint64 n)
{
    while (n > 0) {
        if (pos_ == end_)
            refill();
        const qint64 k = std::min<qint64>(n, end_ - pos_);
        out.append(pos_, qsizetype(k));
        pos_ += k;
        n -= k;
    }
}

QString TokenReader::bVarchar()
{
    const quint8 chars = u8();
    return wire::loadUtf16(bytes(chars * 2), chars);
}

QString TokenReader::usVarchar()
{
    const quint16 chars = u16();
    return wire::loadUtf16(bytes(qsizetype(chars) * 2), chars);
}

// ---- tokens ----

TokenKind TokenReader::next()
{
    if (rowState_ == RowState::Pending)
        readRowValues(false);
    rowState_ = RowState::None;
    for (;;) {
        if (pos_ == end_ && !fetch())
            return TokenKind::End;
        const auto token = quint8(*pos_++);
        switch (token) {
        case Tok::ColMetadata:
            readColumnMetadata();
            return TokenKind::ColumnMetadata;
        case Tok::Row:
        case Tok::NbcRow:
            if (!haveMetadata_)
                throwProtocolError("a row arrives before its column metadata");
            rowIsNbc_ = token == Tok::NbcRow;
            rowState_ = RowState::Pending;
            return TokenKind::Row;
        case Tok::Done:
        case Tok::DoneProc:
        case Tok::DoneInProc:
            readDone(token);
            return TokenKind::Done;
        case Tok::Error:
        case Tok::Info:
            readMessage(token);
            return TokenKind::Message;
        case Tok::EnvChange:
            readEnvChange();
            return TokenKind::EnvChange;
        case Tok::LoginAck:
            readLoginAck();
            return TokenKind::LoginAck;
        case Tok::ReturnStatus:
            returnStatus_ = qint32(u32());
            return TokenKind::ReturnStatus;
        case Tok::FeatureExtAck:
            readFeatureExtAck();
            return TokenKind::FeatureExtAck;
        case Tok::FedAuthInfo:
            readFedAuthInfo();
            return TokenKind::FedAuthInfo;
        case Tok::Sspi: {
            const quint16 n = u16();
            sspi_ = QByteArray(bytes(n), n);
            return TokenKind::Sspi;
        }
        case Tok::ReturnValue:
            skipReturnValue();
            break;
        case Tok::Order:
        case Tok::TabName:
        case Tok::ColInfo:
            skip(u16());
            break;
        case Tok::Offset:
            skip(4);
            break;
        case Tok::SessionState:
            skip(u32());
            break;
        default:
            throwProtocolError("an unknown token arrived");
        }
    }
}

void TokenReader::readColumnMetadata()
{
    const quint16 count = u16();
    columns_.clear();
    columnDecoders_.clear();
    haveMetadata_ = true;
    metadataSinceDone_ = true;
    if (count == 0xFFFF) { // no metadata: a result without columns
        row_.clear();
        return;
    }
    columns_.reserve(std::min<quint16>(count, 1024));
    for (quint16 i = 0; i < count; ++i) {
        Column c;
        c.userType = u32();
        c.flags = u16();
        c.type = readTypeInfo();
        if (c.type.isLongText()) {
            const quint8 parts = u8();
            for (quint8 p = 0; p < parts; ++p)
                skip(qint64(u16()) * 2);
        }
        c.name = bVarchar();
        columns_.push_back(std::move(c));
    }
    columnDecoders_.reserve(columns_.size());
    for (const Column& c : columns_) {
        const bool ansi = c.type.valueClass == ValueClass::AnsiText;
        columnDecoders_.push_back(ansi ? &decoders_.forCollation(c.type.collation) : nullptr);
    }
    row_.assign(columns_.size(), SqlValue());
}

TypeInfo TokenReader::readTypeInfo()
{
    namespace T = TdsType;
    TypeInfo t = TypeInfo::forType(u8());
    const auto collation = [this] { return Collation::fromBytes(bytes(5)); };
    switch (t.tdsType) {
    case T::Guid: case T::IntN: case T::BitN: case T::FloatN: case T::MoneyN: case T::DateTimeN:
    case T::Binary: case T::VarBinary:
        t.maxLength = u8();
        break;
    case T::Decimal: case T::Numeric: case T::DecimalN: case T::NumericN:
        t.maxLength = u8();
        t.precision = u8();
        t.scale = u8();
        break;
    case T::TimeN: case T::DateTime2N: case T::DateTimeOffsetN:
        t.scale = u8();
        break;
    case T::Char: case T::VarChar:
        t.maxLength = u8();
        t.collation = collation();
        break;
    case T::BigChar: case T::BigVarChar: case T::NChar: case T::NVarChar:
        t.maxLength = u16();
        t.collation = collation();
        break;
    case T::BigBinary: case T::BigVarBinary:
        t.maxLength = u16();
        break;
    case T::Udt:
        t.maxLength = u16();
        t.typeDatabase = bVarchar();
        t.typeSchema = bVarchar();
        t.typeName_ = bVarchar();
        t.assemblyName = usVarchar();
        // CLR types travel partially length-prefixed whatever their largest size (as SQL Server and
        // other clients have it), not with the two-byte length of varbinary.
        t.layout = ValueLayout::Plp;
        break;
    case T::Xml:
        if (u8() != 0) {
            t.typeDatabase = bVarchar();
            t.typeSchema = bVarchar();
            t.typeName_ = usVarchar(); // the schema collection
        }
        break;
    case T::Text: case T::NText:
        t.maxLength = u32();
        t.collation = collation();
        break;
    case T::Image: case T::Variant:
        t.maxLength = u32();
        break;
    default:
        break;
    }
    if (t.layout == ValueLayout::UShortLength && t.maxLength == 0xFFFF)
        t.layout = ValueLayout::Plp;
    t.validate();
    return t;
}

const std::vector<SqlValue>& TokenReader::readRow()
{
    if (rowState_ == RowState::Pending) {
        readRowValues(true);
        rowState_ = RowState::Read;
    } else if (rowState_ != RowState::Read) {
        throw platform::InvalidOperationError(QStringLiteral("There is no row to read."));
    }
    return row_;
}

void TokenReader::readRowValues(bool decode)
{
    const qsizetype count = qsizetype(columns_.size());
    if (rowIsNbc_) {
        const qsizetype n = (count + 7) / 8;
        const char* p = bytes(n);
        nullBitmap_.assign(reinterpret_cast<const quint8*>(p), reinterpret_cast<const quint8*>(p) + n);
    }
    for (qsizetype i = 0; i < count; ++i) {
        SqlValue* out = decode ? &row_[size_t(i)] : nullptr;
        if (rowIsNbc_ && (nullBitmap_[size_t(i / 8)] >> (i % 8)) & 1) {
            if (out)
                out->setNull();
            continue;
        }
        readValue(columns_[size_t(i)].type, columnDecoders_[size_t(i)], out);
    }
}

// Reads one value framed as its type says; `out` null walks it without decoding.
void TokenReader::readValue(const TypeInfo& type, const CharDecoder* chars, SqlValue* out)
{
    switch (type.layout) {
    case ValueLayout::Fixed:
        if (type.maxLength == 0) {
            if (out)
                out->setNull();
            return;
        }
        return readShortValue(type, chars, type.maxLength, out);
    case ValueLayout::ByteLength: {
        const quint8 n = u8();
        if (n == 0) {
            if (out)
                out->setNull();
            return;
        }
        return readShortValue(type, chars, n, out);
    }
    case ValueLayout::UShortLength: {
        const quint16 n = u16();
        if (n == 0xFFFF) {
            if (out)
                out->setNull();
            return;
        }
        return readShortValue(type, chars, n, out);
    }
    case ValueLayout::Variant: {
        const quint32 n = u32();
        if (n == 0) {
            if (out)
                out->setNull();
            return;
        }
        if (n > MaxVariantBytes)
            throwProtocolError("a sql_variant value is longer than 65535 bytes");
        return readShortValue(type, chars, n, out);
    }
    case ValueLayout::TextPointer:
        return readTextPointerValue(type, chars, out);
    case ValueLayout::Plp:
        return readPlpValue(type, chars, out);
    }
}

void TokenReader::readShortValue(const TypeInfo& type, const CharDecoder* chars, qsizetype size, SqlValue* out)
{
    if (!out)
        return skip(size);
    decodeValue(type, chars, decoders_, bytes(size), size, *out);
}

// text, ntext and image: a text pointer (none for NULL), an 8-byte timestamp, then the value.
void TokenReader::readTextPointerValue(const TypeInfo& type, const CharDecoder* chars, SqlValue* out)
{
    const quint8 pointerLength = u8();
    if (pointerLength == 0) {
        if (out)
            out->setNull();
        return;
    }
    skip(pointerLength + 8);
    const quint32 size = u32();
    if (!out)
        return skip(size);
    if (size > options_.maxValueBytes)
        throwProtocolError("a value is larger than this client accepts");
    large_.clear();
    large_.reserve(qsizetype(std::min<qint64>(size, InitialReserve)));
    appendTo(large_, size);
    finishLargeValue(type, chars, *out);
}

// A total length (or NULL, or unknown), then chunks each with its length, ending with a zero length.
void TokenReader::readPlpValue(const TypeInfo& type, const CharDecoder* chars, SqlValue* out)
{
    const quint64 total = u64();
    if (total == PlpNull) {
        if (out)
            out->setNull();
        return;
    }
    const bool known = total != PlpUnknownLength;
    if (out) {
        if (known && total > quint64(options_.maxValueBytes))
            throwProtocolError("a value is larger than this client accepts");
        large_.clear();
        large_.reserve(qsizetype(known ? std::min<quint64>(total, InitialReserve) : 0));
    }
    quint64 received = 0;
    for (quint32 chunk = u32(); chunk != 0; chunk = u32()) {
        received += chunk;
        if (known && received > total)
            throwProtocolError("a long value is longer than its announced length");
        if (!out) {
            skip(chunk);
            continue;
        }
        if (received > quint64(options_.maxValueBytes))
            throwProtocolError("a value is larger than this client accepts");
        appendTo(large_, chunk);
    }
    if (known && received != total)
        throwProtocolError("a long value is shorter than its announced length");
    if (out)
        finishLargeValue(type, chars, *out);
}

void TokenReader::finishLargeValue(const TypeInfo& type, const CharDecoder* chars, SqlValue& out)
{
    if (type.valueClass == ValueClass::Binary) {
        out.set(std::exchange(large_, QByteArray()));
        return;
    }
    decodeValue(type, chars, decoders_, large_.constData(), large_.size(), out);
    if (large_.capacity() > InitialReserve)
        large_ = QByteArray();
}

void TokenReader::readDone(quint8 token)
{
    const char* p = bytes(12);
    done_.kind = token == Tok::Done ? DoneToken::Kind::Done
               : token == Tok::DoneProc ? DoneToken::Kind::DoneProc
                                   : DoneToken::Kind::DoneInProc;
    done_.status = wire::loadU16(p);
    done_.curCmd = wire::loadU16(p + 2);
    done_.rowCount = wire::loadU64(p + 4);
    done_.reportedRowCount.reset();
    if (done_.hasCount()) {
        // A SELECT without a result set (one that assigns variables) reports a count nobody asked for.
        if (done_.curCmd != SelectCommand || metadataSinceDone_)
            done_.reportedRowCount = done_.rowCount;
        if (done_.curCmd != SelectCommand) {
            constexpr auto max = quint64(std::numeric_limits<qint64>::max());
            const quint64 sum = quint64(std::max<qint64>(recordsAffected_, 0)) + std::min(done_.rowCount, max);
            recordsAffected_ = qint64(std::min(sum, max));
        }
    }
    metadataSinceDone_ = false;
}

void TokenReader::readMessage(quint8 token)
{
    const quint16 n = u16();
    wire::SpanReader r(bytes(n), n, "an error or info message is cut short");
    message_.fromErrorToken = token == Tok::Error;
    message_.number = r.i32();
    message_.state = r.u8();
    message_.severity = r.u8();
    message_.text = r.usVarchar();
    message_.serverName = r.bVarchar();
    message_.procedureName = r.bVarchar();
    message_.lineNumber = r.i32();
}

void TokenReader::readEnvChange()
{
    const quint16 n = u16();
    wire::SpanReader r(bytes(n), n, "an environment change is cut short");
    envChange_ = sqlclient::EnvChange{};
    envChange_.type = EnvChangeType(r.u8());
    switch (envChange_.type) {
    case EnvChangeType::Database:
    case EnvChangeType::Language:
    case EnvChangeType::CharacterSet:
    case EnvChangeType::PacketSize:
    case EnvChangeType::UnicodeSortLocale:
    case EnvChangeType::UnicodeComparisonFlags:
    case EnvChangeType::DatabaseMirroringPartner:
    case EnvChangeType::UserInstance:
        envChange_.newText = r.bVarchar();
        if (!r.atEnd())
            envChange_.oldText = r.bVarchar();
        break;
    case EnvChangeType::SqlCollation:
    case EnvChangeType::BeginTransaction:
    case EnvChangeType::CommitTransaction:
    case EnvChangeType::RollbackTransaction:
    case EnvChangeType::EnlistDtcTransaction:
    case EnvChangeType::DefectTransaction:
    case EnvChangeType::TransactionManagerAddress:
    case EnvChangeType::TransactionEnded:
    case EnvChangeType::ResetConnectionAck:
        envChange_.newBytes = r.bVarbyte();
        if (!r.atEnd())
            envChange_.oldBytes = r.bVarbyte();
        break;
    case EnvChangeType::PromoteTransaction: {
        const quint32 size = r.u32();
        envChange_.newBytes = QByteArray(r.take(size), size);
        break;
    }
    case EnvChangeType::Routing: {
        const quint16 size = r.u16();
        wire::SpanReader d(r.take(size), size, "a routing change is cut short");
        envChange_.routing.protocol = d.u8();
        envChange_.routing.port = d.u16();
        envChange_.routing.server = d.usVarchar();
        break;
    }
    default:
        break; // a change this client does not use
    }
}

void TokenReader::readLoginAck()
{
    const quint16 n = u16();
    wire::SpanReader r(bytes(n), n, "a login acknowledgement is cut short");
    loginAck_.interface = r.u8();
    loginAck_.tdsVersion = r.u32be();
    loginAck_.programName = r.bVarchar();
    loginAck_.majorVersion = r.u8();
    loginAck_.minorVersion = r.u8();
    loginAck_.buildNumber = r.u16be();
}

void TokenReader::skipReturnValue()
{
    skip(2);                 // parameter ordinal
    skip(qint64(u8()) * 2);  // parameter name
    skip(1 + 4 + 2);         // status, user type, flags
    const TypeInfo type = readTypeInfo();
    readValue(type, nullptr, nullptr);
}

void TokenReader::readFeatureExtAck()
{
    featureAcks_.clear();
    for (quint8 id = u8(); id != FeatureAckEnd; id = u8()) {
        const quint32 size = u32();
        if (size > MaxSmallTokenBytes)
            throwProtocolError("a feature acknowledgement is longer than this client accepts");
        FeatureAck ack{id, {}};
        appendTo(ack.data, size);
        featureAcks_.push_back(std::move(ack));
    }
}

// Each entry names its kind and where its UTF-16 text lies, counted from the start of the entry count.
void TokenReader::readFedAuthInfo()
{
    const quint32 size = u32();
    if (size > MaxSmallTokenBytes)
        throwProtocolError("a federated authentication info is longer than this client accepts");
    QByteArray body;
    appendTo(body, size);
    wire::SpanReader r(body.constData(), body.size(), "a federated authentication info is cut short");
    fedAuthInfo_ = sqlclient::FedAuthInfo{};
    const quint32 count = r.u32();
    for (quint32 i = 0; i < count; ++i) {
        const quint8 id = r.u8();
        const quint32 length = r.u32();
        const quint32 offset = r.u32();
        if (quint64(offset) + length > quint64(body.size()) || length % 2 != 0)
            throwProtocolError("a federated authentication info entry lies outside the token");
        const QString text = wire::loadUtf16(body.constData() + offset, length / 2);
        if (id == 0x01)
            fedAuthInfo_.stsUrl = text;
        else if (id == 0x02)
            fedAuthInfo_.spn = text;
    }
}

} // namespace quarlend::sqlclient
