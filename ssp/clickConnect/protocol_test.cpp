/*
 * Checks the packet encoders and readers byte for byte against hex strings, with no server
 * involved, along with the helpers that build an INSERT, compare a block with the server's sample
 * and split an address. Hex and Unhex turn bytes into readable text and back. Parse tests mostly
 * go through ParseByteByByte, which tries every shorter prefix first, so one case covers both the
 * decoded values and the request for more bytes at each possible cut.
 */
#include "ssp/clickConnect/protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "ssp/clickConnect/block.h"
#include "ssp/clickConnect/connection.h"
#include "ssp/clickConnect/wire.h"

namespace clickConnect {
namespace {

// Iterates as unsigned char, since a plain char of 0x80 or more could be negative and index in
// front of the table.
std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// Expects lower-case digits: 'f' gives 'f' - 'a' + 10 = 15. An odd digit at the end is ignored.
std::string Unhex(std::string_view hex) {
    std::string out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    }
    return out;
}

// The text may hold at most 32 digits, because the copy is bounded by its length and not by the
// 16-byte array.
Uuid UuidFromHex(std::string_view hex32) {
    Uuid id;
    auto bytes = Unhex(hex32);
    std::copy(bytes.begin(), bytes.end(), id.bytes.begin());
    return id;
}

TEST(Wire, VarUIntEncodings) {
    struct Case {
        std::uint64_t value;
        const char* hex;
    };
    // Each byte carries 7 bits, lowest first, with the top bit set while more follow. 54405 splits
    // into 5, 41 and 3, giving 85 a9 03. The largest 64-bit value needs ten bytes, the last
    // holding a single bit.
    for (const auto& c : {Case{0, "00"}, Case{127, "7f"}, Case{128, "8001"}, Case{54405, "85a903"},
                          Case{54412, "8ca903"}, Case{~0ull, "ffffffffffffffffff01"}}) {
        std::string out;
        WireWriter(out).VarUInt(c.value);
        EXPECT_EQ(Hex(out), c.hex) << c.value;
        std::uint64_t back = 0;
        WireReader r(out);
        ASSERT_TRUE(r.VarUInt(back));
        EXPECT_EQ(back, c.value);
    }
}

TEST(Wire, ReaderReportsShortAndMalformedInput) {
    // The last byte still has its continuation bit set, so the number is unfinished and not wrong.
    std::string truncated = Unhex("8ca9");
    std::uint64_t v = 0;
    WireReader r1(truncated);
    EXPECT_FALSE(r1.VarUInt(v));
    EXPECT_FALSE(r1.malformed());

    // A 64-bit value ends within ten bytes, so eleven continuation bytes cannot become valid by
    // waiting for more.
    std::string endless(11, '\xff');
    WireReader r2(endless);
    EXPECT_FALSE(r2.VarUInt(v));
    EXPECT_TRUE(r2.malformed());

    // The length says 5 but one byte follows, which has to count as short input.
    std::string short_string = Unhex("0561");
    std::string s;
    WireReader r3(short_string);
    EXPECT_FALSE(r3.String(s));
    EXPECT_FALSE(r3.malformed());
}

TEST(Encode, HelloMatchesCapture) {
    HelloParams params{.client_name = "probe", .database = "", .user = "default", .password = ""};
    std::string out;
    EncodeHello(out, params);
    // An empty database and an empty password still take one zero length byte each; the three
    // bytes 85a903 are kClientRevision.
    EXPECT_EQ(Hex(out),
              "000570726f62650100"
              "85a903"
              "00"
              "0764656661756c74"
              "00");
}

TEST(Encode, QueryAndPingMatchCapture) {
    std::string out;
    EncodeQuery(out, "SELECT 1", kClientRevision);
    // In order: packet type, empty query id, query kind 0, end of settings, stage 2, no
    // compression, then 8 as the length of the text.
    EXPECT_EQ(Hex(out), "01000000020008" + Hex("SELECT 1"));
    // The encoders append, so the string is emptied before each new comparison.
    out.clear();
    EncodePing(out);
    EXPECT_EQ(Hex(out), "04");
    out.clear();
    EncodeEmptyData(out);
    EXPECT_EQ(Hex(out), "0200010002ffffffff000000");
}

TEST(Encode, DataBlockMatchesCapture) {
    Block block;
    block.columns.push_back(
        {"request_id", std::vector<Uuid>{UuidFromHex("6ba7b8109dad11d180b400c04fd430c8"),
                                         UuidFromHex("00000000000000000000000000000001")}});
    block.columns.push_back({"counter", std::vector<std::uint8_t>{1, 255}});
    block.columns.push_back({"bidderid", std::vector<std::uint16_t>{513, 65535}});
    block.columns.push_back({"zoneid", std::vector<std::uint64_t>{1234567890123ull, ~0ull}});
    block.columns.push_back({"won_price", std::vector<double>{1.5, -0.25}});
    block.columns.push_back({"banner_type", std::vector<std::string>{"banner", ""}});
    // 0x01020304 has four different bytes and must come out as 04 03 02 01, the last four bytes
    // expected below.
    block.columns.push_back({"datatime", std::vector<DateTime>{{1700000000}, {0x01020304}}});
    std::string out;
    EncodeData(out, block, kClientRevision);
    // Values follow their type name directly, as in UInt8 and then 01 ff, because the
    // serialization marker byte is not sent at revision 54405.
    EXPECT_EQ(Hex(out),
              "0200010002ffffffff0007020a726571756573745f69640455554944d111ad9d10b8a76bc830d44fc000b480000000"
              "0000000000010000000000000007636f756e7465720555496e743801ff0862696464657269640655496e7431360102"
              "ffff067a6f6e6569640655496e743634cb04fb711f010000ffffffffffffffff09776f6e5f707269636507466c6f61"
              "743634000000000000f83f000000000000d0bf0b62616e6e65725f7479706506537472696e670662616e6e65720008"
              "6461746174696d65084461746554696d6500f1536504030201");
}

TEST(Encode, InsertStatementQuotesNames) {
    // Columns without rows are enough, since the statement is built from the names in block order.
    Block block;
    block.columns.push_back({"request_id", std::vector<Uuid>{}});
    block.columns.push_back({"request_count", std::vector<std::uint8_t>{}});
    EXPECT_EQ(InsertStatement("ssp_vx_request_stats", block),
              "INSERT INTO \"ssp_vx_request_stats\" (\"request_id\",\"request_count\") VALUES");
}

// Feeds `bytes` one byte at a time: every prefix must ask for more, the whole must parse.
ServerPacket ParseByteByByte(const std::string& bytes, std::uint64_t revision = kClientRevision) {
    // One packet object serves every prefix and the final parse, so leftovers from an unfinished
    // attempt would show up in the result.
    ServerPacket packet;
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        auto outcome = ParseServerPacket(std::string_view(bytes).substr(0, n), revision, packet);
        EXPECT_EQ(outcome.status, ParseStatus::kNeedMore) << "prefix of " << n << " bytes";
    }
    auto outcome = ParseServerPacket(bytes, revision, packet);
    EXPECT_EQ(outcome.status, ParseStatus::kOk);
    EXPECT_EQ(outcome.consumed, bytes.size());
    return packet;
}

TEST(Parse, ServerHelloFromCapture) {
    // The server announces 54412 (8c a9 03), so the optional fields are present, and the final 01
    // is the patch number, not the fallback to the revision.
    auto packet = ParseByteByByte(Unhex("000a436c69636b486f75736512108ca903074574632f55544302766d01"));
    ASSERT_EQ(packet.type, server_packet::kHello);
    EXPECT_EQ(packet.hello.name, "ClickHouse");
    EXPECT_EQ(packet.hello.major, 18u);
    EXPECT_EQ(packet.hello.minor, 16u);
    EXPECT_EQ(packet.hello.revision, 54412u);
    EXPECT_EQ(packet.hello.timezone, "Etc/UTC");
    EXPECT_EQ(packet.hello.display_name, "vm");
    EXPECT_EQ(packet.hello.patch, 1u);
}

TEST(Parse, SelectOneExchangeFromCapture) {
    struct Case {
        const char* hex;
        std::uint64_t type;
        std::uint64_t rows;
    };
    // These are the answers to one SELECT in order: a block with the column header and no rows,
    // the block with the row, profile info, progress, an empty block and the end of the stream.
    for (const auto& c : {Case{"0100010002ffffffff00010001310555496e7438", server_packet::kData, 0},
                          Case{"0100010002ffffffff00010101310555496e743801", server_packet::kData, 1},
                          Case{"06010109000001", server_packet::kProfileInfo, 0},
                          Case{"03010100", server_packet::kProgress, 0},
                          Case{"0100010002ffffffff000000", server_packet::kData, 0},
                          Case{"05", server_packet::kEndOfStream, 0}}) {
        auto packet = ParseByteByByte(Unhex(c.hex));
        EXPECT_EQ(packet.type, c.type) << c.hex;
        EXPECT_EQ(packet.rows, c.rows) << c.hex;
    }
}

TEST(Parse, SampleBlockGivesColumnHeaders) {
    std::string bytes = Unhex("0100010002ffffffff000200") + Unhex("0a") + "request_id" + Unhex("04") +
                        "UUID" + Unhex("08") + "datatime" + Unhex("0f") + "DateTime('UTC')";
    auto packet = ParseByteByByte(bytes);
    ASSERT_EQ(packet.columns.size(), 2u);
    // The header keeps the type as the server wrote it, time zone included.
    EXPECT_EQ(packet.columns[1], (ColumnHeader{"datatime", "DateTime('UTC')"}));
}

TEST(Parse, ExceptionWithNestedCause) {
    // The code is a little-endian Int32, so 3c 00 00 00 is 60. The 01 after the empty stack trace
    // announces a second exception, whose own code, 1, must not replace the 60.
    std::string bytes = Unhex("023c000000") + Unhex("0d") + "DB::Exception" + Unhex("34") +
                        "DB::Exception: Table pp.missing_table doesn't exist." + Unhex("00") + Unhex("01") +
                        Unhex("01000000") + Unhex("00") + Unhex("05") + "inner" + Unhex("00") + Unhex("00");
    auto packet = ParseByteByByte(bytes);
    ASSERT_EQ(packet.type, server_packet::kException);
    EXPECT_EQ(packet.exception.code, 60);
    EXPECT_EQ(packet.exception.message, "DB::Exception: Table pp.missing_table doesn't exist.: inner");
}

TEST(Parse, DataValuesRoundTripEveryColumnType) {
    Block block;
    // All 16 bytes of this id differ, so exchanged halves or a wrong order within one would be
    // noticed.
    block.columns.push_back({"id", std::vector<Uuid>{UuidFromHex("0123456789abcdeffedcba9876543210")}});
    block.columns.push_back({"flag", std::vector<std::uint8_t>{7}});
    block.columns.push_back({"bidderid", std::vector<std::uint16_t>{65535}});
    block.columns.push_back({"zoneid", std::vector<std::uint64_t>{~0ull}});
    block.columns.push_back({"revenue", std::vector<double>{12.5}});
    block.columns.push_back({"hour", std::vector<std::string>{"2024-03-05 10:00:00"}});
    block.columns.push_back({"time", std::vector<DateTime>{DateTime{1709632800}}});
    // A server Data packet is the client's with the server's packet type in front.
    std::string bytes;
    EncodeData(bytes, block, kClientRevision);
    // Both type numbers fit in one byte, so overwriting the first byte changes nothing else in the
    // packet.
    bytes[0] = static_cast<char>(server_packet::kData);
    ServerPacket packet;
    // Repeats the prefix check with values kept, which ParseByteByByte does not ask for.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        ASSERT_EQ(
            ParseServerPacket(std::string_view(bytes).substr(0, n), kClientRevision, packet, true).status,
            ParseStatus::kNeedMore)
            << n;
    }
    ASSERT_EQ(ParseServerPacket(bytes, kClientRevision, packet, true).status, ParseStatus::kOk);
    ASSERT_EQ(packet.block.columns.size(), block.columns.size());
    for (std::size_t i = 0; i < block.columns.size(); ++i) {
        EXPECT_EQ(packet.block.columns[i].name, block.columns[i].name);
        EXPECT_EQ(packet.block.columns[i].data, block.columns[i].data) << block.columns[i].name;
    }
    // Without being asked, the values are stepped over.
    ServerPacket skipped;
    ASSERT_EQ(ParseServerPacket(bytes, kClientRevision, skipped).status, ParseStatus::kOk);
    EXPECT_TRUE(skipped.block.columns.empty());
    EXPECT_EQ(skipped.rows, 1u);
}

TEST(Parse, KeptValuesOfAnUnheldTypeAreRefused) {
    // One Int32 column of one row: skippable, but Block has no place for it.
    std::string bytes = Unhex("0100010002ffffffff0001010161") + Unhex("05") + "Int32" + Unhex("2a000000");
    ServerPacket packet;
    // Skipping needs just the width, and Int32 has a known one, so the same bytes are accepted
    // here and refused when they must be kept.
    EXPECT_EQ(ParseServerPacket(bytes, kClientRevision, packet).status, ParseStatus::kOk);
    EXPECT_EQ(ParseServerPacket(bytes, kClientRevision, packet, true).status, ParseStatus::kMalformed);
    // A row count far beyond the bytes buffered asks for more instead of allocating.
    std::string huge = Unhex("0100010002ffffffff000180808080080161") + Unhex("06") + "String";
    // The count 80 80 80 80 08 is 2^31, which passes the kMaxRows bound. Nothing is left in the
    // buffer after the type name, so the comparison with the remaining bytes stops it before a
    // vector is sized.
    EXPECT_EQ(ParseServerPacket(huge, kClientRevision, packet, true).status, ParseStatus::kNeedMore);
}

TEST(Parse, RejectsWhatItCannotFollow) {
    // The unknown type is given one row on purpose, because with none SkipValues would accept it.
    for (const char* hex : {"63",  // unknown packet type
                            "0100010002ffffffff000101016107"
                            "55496e7431323800",  // unknown type, one row
                            "0100040000"}) {     // unknown block info field
        ServerPacket packet;
        EXPECT_EQ(ParseServerPacket(Unhex(hex), kClientRevision, packet).status, ParseStatus::kMalformed)
            << hex;
    }
}

TEST(Sample, MatchingAndMismatchingBlocks) {
    Block block;
    block.columns.push_back({"bidderid", std::vector<std::uint16_t>{}});
    block.columns.push_back({"datatime", std::vector<DateTime>{}});
    std::string why;
    EXPECT_TRUE(MatchesSample(block, {{"bidderid", "UInt16"}, {"datatime", "DateTime"}}, why));
    // A server column with a time zone still matches, as the stored seconds have the same form.
    EXPECT_TRUE(MatchesSample(block, {{"bidderid", "UInt16"}, {"datatime", "DateTime('UTC')"}}, why));
    EXPECT_FALSE(MatchesSample(block, {{"bidderid", "UInt32"}, {"datatime", "DateTime"}}, why));
    // `why` is looked at right after the refusal, before the next call can change it.
    EXPECT_NE(why.find("bidderid"), std::string::npos);
    // A sample with fewer columns than the block is a mismatch even though the first column
    // agrees.
    EXPECT_FALSE(MatchesSample(block, {{"bidderid", "UInt16"}}, why));
}

TEST(Address, SplitsHostAndPort) {
    std::string host;
    std::string port;
    ASSERT_TRUE(SplitHostPort("127.0.0.1:9000", host, port));
    EXPECT_EQ(host + "|" + port, "127.0.0.1|9000");
    // The brackets keep the colons of an IPv6 address apart from the one before the port, and they
    // are removed from the host.
    ASSERT_TRUE(SplitHostPort("[::1]:9440", host, port));
    EXPECT_EQ(host + "|" + port, "::1|9440");
    EXPECT_FALSE(SplitHostPort("localhost", host, port));
    // Colons inside the brackets do not count as a port separator, so this is refused like a bare
    // host name.
    EXPECT_FALSE(SplitHostPort("[::1]", host, port));
}

}  // namespace
}  // namespace clickConnect
