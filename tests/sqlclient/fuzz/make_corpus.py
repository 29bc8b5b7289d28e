#!/usr/bin/env python3
"""Writes the seed corpus of the token reader fuzz target: well-formed replies of every token and
data type this client reads, each prefixed by the two control bytes the target expects."""

import os
import struct
import sys

LATIN1 = bytes.fromhex("0904D00034")
CYRILLIC = bytes.fromhex("1904D00000")


def u8(v): return struct.pack("<B", v & 0xFF)
def u16(v): return struct.pack("<H", v & 0xFFFF)
def u32(v): return struct.pack("<I", v & 0xFFFFFFFF)
def u64(v): return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)
def utf16(s): return s.encode("utf-16-le")
def bvarchar(s): return u8(len(s)) + utf16(s)
def usvarchar(s): return u16(len(s)) + utf16(s)


def column(type_info, name, flags=1):
    return u32(0) + u16(flags) + type_info + bvarchar(name)


def colmetadata(*columns):
    return b"\x81" + u16(len(columns)) + b"".join(columns)


def done(token, status, cmd, rows):
    return u8(token) + u16(status) + u16(cmd) + u64(rows)


def message(token, number, severity, text, proc, line):
    body = u32(number) + u8(1) + u8(severity) + usvarchar(text) + bvarchar("srv") + bvarchar(proc) + u32(line)
    return u8(token) + u16(len(body)) + body


def envchange(body):
    return b"\xE3" + u16(len(body)) + body


def plp(data, chunks=2):
    if data is None:
        return b"\xFF" * 8
    out = u64(len(data))
    step = max(1, (len(data) + chunks - 1) // chunks)
    for i in range(0, len(data), step):
        out += u32(len(data[i:i + step])) + data[i:i + step]
    return out + u32(0)


def documented_reply():
    return bytes.fromhex("810100000000002000A7030009 04D00034 03620061007200"
                         "D103006 66F6F FD1000C1000100000000000000".replace(" ", ""))


def batch_reply():
    return (envchange(u8(1) + bvarchar("sales") + bvarchar("master"))
            + message(0xAB, 5701, 0, "Changed database context to 'sales'.", "", 1)
            + colmetadata(column(bytes.fromhex("2604"), "id"),
                          column(bytes.fromhex("E7C800") + LATIN1, "name"),
                          column(bytes.fromhex("6A050A02"), ""))
            + b"\xD1" + bytes.fromhex("0401000000") + u16(10) + utf16("apple") + bytes.fromhex("0501DC05000 0".replace(" ", ""))
            + b"\xD2" + bytes.fromhex("02") + bytes.fromhex("0402000000") + bytes.fromhex("05002C010000")
            + done(0xFD, 0x11, 0xC1, 2) + done(0xFD, 0x11, 0xC3, 5)
            + message(0xAA, 208, 16, "Invalid object name 'nope'.", "p", 7)
            + done(0xFD, 0x03, 0xC1, 0) + done(0xFD, 0x10, 0xC5, 0))


def all_types_reply():
    columns = [
        (b"\x30", bytes.fromhex("FF")),
        (b"\x34", bytes.fromhex("FEFF")),
        (b"\x38", bytes.fromhex("00000080")),
        (b"\x7F", bytes.fromhex("FFFFFFFFFFFFFF7F")),
        (b"\x32", bytes.fromhex("01")),
        (b"\x3B", bytes.fromhex("0000C03F")),
        (b"\x3E", bytes.fromhex("9A9999999999B93F")),
        (b"\x3C", bytes.fromhex("00000000983A0000")),
        (b"\x7A", bytes.fromhex("68C5FFFF")),
        (b"\x3D", bytes.fromhex("00000000FF818B01")),
        (b"\x3A", bytes.fromhex("01003D00")),
        (bytes.fromhex("2608"), bytes.fromhex("08FFFFFFFFFFFFFFFF")),
        (bytes.fromhex("2410"), bytes.fromhex("10FF19966F868B11D0B42D00C04FC964FF")),
        (bytes.fromhex("6A112600"), bytes.fromhex("1101FFFFFFFF3F228A097AC4865AA84C3B4B")),
        (bytes.fromhex("6C050A02"), bytes.fromhex("050096000000")),
        (bytes.fromhex("6D08"), bytes.fromhex("08000000000000F83F")),
        (bytes.fromhex("6E04"), bytes.fromhex("04983A0000")),
        (bytes.fromhex("6F08"), bytes.fromhex("080000000000000000")),
        (b"\x28", bytes.fromhex("03DAB937")),
        (bytes.fromhex("2907"), bytes.fromhex("05405F63C668")),
        (bytes.fromhex("2A03"), bytes.fromhex("07E9030000DAB937")),
        (bytes.fromhex("2B00"), bytes.fromhex("08000000DAB937C4FF")),
        (bytes.fromhex("A71400") + CYRILLIC, u16(3) + bytes.fromhex("CFF0E8")),
        (bytes.fromhex("AF0300") + LATIN1, u16(3) + b"ab\xE9"),
        (bytes.fromhex("E71400") + LATIN1, u16(6) + utf16("A\U0001F600")[:6]),
        (bytes.fromhex("EF0400") + LATIN1, u16(4) + utf16("hi")),
        (bytes.fromhex("A50400"), u16(3) + bytes.fromhex("00FF10")),
        (bytes.fromhex("AD0800"), u16(8) + bytes.fromhex("0000000000000FA1")),
        (bytes.fromhex("62501F0000"), u32(9) + bytes.fromhex("6A021202019600000 0".replace(" ", ""))),
        (bytes.fromhex("F07C03") + bvarchar("master") + bvarchar("sys") + bvarchar("hierarchyid")
         + usvarchar("Microsoft.SqlServer.Types.SqlHierarchyId"), u16(2) + bytes.fromhex("5840")),
        (bytes.fromhex("2714") + LATIN1, u8(2) + b"ok"),
    ]
    meta = colmetadata(*[column(t, "c%d" % i) for i, (t, _) in enumerate(columns)])
    row = b"\xD1" + b"".join(v for _, v in columns)
    nulls = b"\xD2" + b"\xFF" * ((len(columns) + 7) // 8)
    variants = [bytes.fromhex("38002A000000"), bytes.fromhex("2A01070000000000000000"),
                bytes.fromhex("A7071904D000000A00CFF0"), bytes.fromhex("E7070904D000340A0068006900"),
                bytes.fromhex("A5020A000102"), bytes.fromhex("99000102")]
    variant_rows = b""
    for v in variants:
        variant_rows += b"\xD1" + b"".join(val if i != 28 else u32(len(v)) + v for i, (_, val) in enumerate(columns))
    return meta + row + nulls + variant_rows + done(0xFD, 0x10, 0xC1, 2 + len(variants))


def long_values_reply():
    meta = colmetadata(
        column(bytes.fromhex("E7FFFF") + LATIN1, "n"),
        column(bytes.fromhex("A5FFFF"), "b"),
        column(bytes.fromhex("23FFFFFF7F") + LATIN1 + bytes.fromhex("01") + usvarchar("dbo"), "t"),
        column(bytes.fromhex("63FEFFFF7F") + LATIN1 + b"\x00", "nt"),
        column(bytes.fromhex("22FFFFFF7F") + b"\x00", "i"),
        column(bytes.fromhex("F100"), "x"),
        column(bytes.fromhex("F0FFFF") + bvarchar("master") + bvarchar("sys") + bvarchar("geography")
               + usvarchar("Microsoft.SqlServer.Types.SqlGeography"), "g"))
    pointer = u8(16) + b"p" * 16 + b"t" * 8
    row = (b"\xD1" + plp(utf16("hello"), 3) + b"\xFE" + b"\xFF" * 7 + u32(1) + b"\x01" + u32(2) + b"\x02\x03" + u32(0)
           + pointer + u32(3) + b"ab\xE9" + pointer + u32(4) + utf16("nt") + pointer + u32(2) + b"\xCA\xFE"
           + plp(utf16("<a/>")) + plp(bytes.fromhex("E610")))
    nulls = b"\xD1" + plp(None) + plp(None) + b"\x00\x00\x00" + plp(None) + plp(None)
    return meta + row + nulls + done(0xFD, 0x10, 0xC1, 2)


def login_reply():
    ack = u8(1) + bytes.fromhex("74000004") + bvarchar("Microsoft SQL Server") + bytes.fromhex("100003E8")
    spn, sts = utf16("https://database.example/"), utf16("https://login.example/tenant")
    info = u32(2) + u8(2) + u32(len(spn)) + u32(22) + u8(1) + u32(len(sts)) + u32(22 + len(spn)) + spn + sts
    route = u8(0) + u16(11433) + usvarchar("replica.example")
    return (envchange(u8(4) + bvarchar("8192") + bvarchar("4096"))
            + envchange(u8(7) + u8(5) + LATIN1 + u8(0))
            + b"\xAD" + u16(len(ack)) + ack
            + b"\xAE" + u8(2) + u32(0) + u8(0x0A) + u32(1) + u8(1) + b"\xFF"
            + b"\xEE" + u32(len(info)) + info
            + b"\xED" + u16(3) + bytes.fromhex("6081A0")
            + envchange(u8(8) + u8(8) + bytes.fromhex("2A00000001000000") + u8(0))
            + envchange(u8(9) + u8(0) + u8(8) + bytes.fromhex("2A00000001000000"))
            + envchange(u8(20) + u16(len(route)) + route + u16(0))
            + done(0xFD, 0, 0, 0))


def procedure_reply():
    return (colmetadata(column(bytes.fromhex("A70300") + LATIN1, "bar"))
            + b"\xA9" + u16(2) + u16(1) + b"\xA4" + u16(3) + b"\x01\x02\x03" + b"\xA5" + u16(3) + b"\x01\x01\x00"
            + b"\xD1" + u16(3) + b"foo" + b"\x79" + u32(-6)
            + b"\xAC" + u16(1) + bvarchar("@out") + u8(1) + u32(0) + u16(0) + bytes.fromhex("E7FFFF") + LATIN1
            + plp(utf16("ok"), 1)
            + b"\xE4" + u32(3) + b"\x01\x02\x03" + done(0xFF, 0x11, 0xC3, 2) + done(0xFE, 0, 0xE0, 0))


def packet(payload):
    return bytes([0x04, 0x01]) + struct.pack(">H", 8 + len(payload)) + bytes([0, 0x34, 1, 0]) + payload


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(out, exist_ok=True)
    streams = {
        "documented-reply": documented_reply(),
        "batch-reply": batch_reply(),
        "all-types": all_types_reply(),
        "long-values": long_values_reply(),
        "login-reply": login_reply(),
        "procedure-reply": procedure_reply(),
    }
    seeds = {}
    for name, stream in streams.items():
        seeds[name + "-whole"] = b"\x00\xFF" + stream
        seeds[name + "-pieces"] = b"\x03\x55" + stream
    seeds["documented-reply-packet"] = b"\x85\xFF" + packet(documented_reply())
    seeds["prelogin-reply"] = b"\x00\x00" + bytes.fromhex(
        "00001F000601002500010200260001040027000106002800010700290020FF1000 07D00000030001 01".replace(" ", "")) + b"\x5A" * 32
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print("wrote %d seeds to %s" % (len(seeds), out))


if __name__ == "__main__":
    sys.exit(main())
