/*
 * Tests the spool from the bytes up: rows encoded and decoded, single segments in memory, then
 * whole Spools and BatchWriters in a temporary directory. The segment tests build bytes with
 * SegmentWith, change them and check what ScanSegment recovers. Several SpoolTest cases close a
 * Spool and open another on the same directory to stand for a restart, then read the rows back
 * through Payloads. Expected offsets and counts follow from RecordBytes, so they depend on the
 * exact length of the rows.
 */
#include "ssp/tracking/spool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ssp/clickConnect/protocol.h"
#include "ssp/tracking/spool_row.h"
#include "ssp/tracking/spool_segment.h"
#include "ssp/tracking/table_writer.h"

namespace tracking {
namespace {

namespace fs = std::filesystem;

// Two rows that pair ordinary values with extremes: the largest Zoneid, an empty text, a huge
// negative price and time zero. Every column must hold two entries, because a row is read across
// all columns at one index.
Win_notice TwoWins() {
    Win_notice r;
    clickConnect::Uuid id;
    id.bytes[0] = 0xab;
    id.bytes[15] = 0x01;
    r.Request_id = {id, {}};
    r.Bidderid = {7, 65535};
    r.Zoneid = {42, UINT64_MAX};
    r.Banner_type = {"video", ""};
    r.Win_count = {1, 1};
    r.Impression_count = {1, 1};
    r.Won_price = {0.125, -3.5e300};
    r.Date_time = {{1700000000}, {0}};
    return r;
}

Track_request OneRequest() {
    Track_request r;
    r.Request_id.emplace_back();
    r.Bidderid.push_back(3);
    r.Zoneid.push_back(9);
    for (auto* column : {&r.Banner_type, &r.Country_code, &r.Country_Name, &r.Domain, &r.Os, &r.Ip,
                         &r.User_agent, &r.Language, &r.Currency, &r.User_age, &r.User_gender, &r.Browser,
                         &r.Device_type, &r.Device_make, &r.Device_model, &r.Page_url, &r.Ref_url}) {
        // The NUL and the 0xff byte catch code that stops at a terminator or expects valid UTF-8.
        column->push_back("value " + std::to_string(column - &r.Banner_type) + std::string(1, '\0') + "\xff");
    }
    r.Req_count.push_back(1);
    r.Date_time.push_back({1700000001});
    return r;
}

// Every row encoded for the spool and read back as a spooled block goes out as
// the same bytes on the wire as the record's own block.
template <class R>
void ExpectRoundTrip(const R& record) {
    SpooledBlock<R> spooled(1);
    for (std::size_t i = 0; i < RowCount(record); ++i) {
        std::string row;
        RowFromRecord(record, i, row);
        // Every strict prefix, and one byte more, is not a row, and adds nothing.
        for (std::size_t n = 0; n < row.size(); ++n) {
            // The first prefix is the empty string. Refused and good rows go to the same block, so
            // a column half filled by a refused prefix would show in the row count or the wire
            // bytes below.
            EXPECT_FALSE(spooled.AppendRow(std::string_view(row).substr(0, n)));
        }
        EXPECT_FALSE(spooled.AppendRow(row + "x"));
        ASSERT_TRUE(spooled.AppendRow(row));
    }
    const auto spooled_block = spooled.TakeBlock();
    EXPECT_EQ(spooled_block.rows(), RowCount(record));
    std::string want_wire;
    std::string spooled_wire;
    clickConnect::EncodeData(want_wire, ToBlock(R(record)), clickConnect::kClientRevision);
    clickConnect::EncodeData(spooled_wire, spooled_block, clickConnect::kClientRevision);
    EXPECT_EQ(spooled_wire, want_wire);
}

TEST(SpoolRow, EveryTableRoundTrips) {
    ExpectRoundTrip(TwoWins());
    ExpectRoundTrip(OneRequest());
    Track_Response response;
    response.Request_id.emplace_back();
    response.Bidderid.push_back(1);
    response.Zoneid.push_back(2);
    response.Banner_type.push_back("banner");
    response.Res_count.push_back(1);
    response.Date_time.push_back({5});
    ExpectRoundTrip(response);
    VastCount vast;
    vast.Bidderid.push_back(1);
    vast.Zoneid.push_back(2);
    vast.Event.push_back("firstQuartile");
    vast.Count.push_back(1);
    vast.Date_time.push_back({5});
    // A text longer than 127 bytes takes two bytes of length on the wire.
    vast.Bidderid.push_back(2);
    vast.Zoneid.push_back(3);
    // 300 is 2 * 128 + 44, so its length goes out as the bytes 0xac 0x02.
    vast.Event.push_back(std::string(300, 'e'));
    vast.Count.push_back(1);
    vast.Date_time.push_back({6});
    ExpectRoundTrip(vast);
}

// A segment in memory with the given payloads appended.
std::string SegmentWith(const std::vector<std::string>& payloads, std::size_t size = 4096) {
    // The zero fill matters: AppendRecord does not write the padding, and a reader takes a zero
    // length as the end.
    std::string bytes(size, '\0');
    spool::InitHeader(bytes.data());
    std::size_t end = spool::kHeaderBytes;
    for (const auto& p : payloads) {
        EXPECT_TRUE(spool::AppendRecord(bytes.data(), bytes.size(), end, p));
    }
    return bytes;
}

TEST(SpoolSegment, AppendsUntilFullAndReadsBack) {
    // Room for exactly the two records that fit: 64 + 16 + 12 = 92 bytes.
    std::string bytes(spool::kHeaderBytes + spool::RecordBytes(5) + spool::RecordBytes(3), '\0');
    spool::InitHeader(bytes.data());
    std::size_t end = spool::kHeaderBytes;
    EXPECT_TRUE(spool::AppendRecord(bytes.data(), bytes.size(), end, "hello"));
    // Seven bytes need a 16-byte record and only 12 are left. A refusal leaves `end` alone, so the
    // three-byte row still fits afterwards.
    EXPECT_FALSE(spool::AppendRecord(bytes.data(), bytes.size(), end, "toolong"));
    EXPECT_FALSE(spool::AppendRecord(bytes.data(), bytes.size(), end, ""));
    EXPECT_TRUE(spool::AppendRecord(bytes.data(), bytes.size(), end, "abc"));
    EXPECT_EQ(end, bytes.size());
    auto first = spool::ReadRecord(bytes, spool::kHeaderBytes);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, "hello");
    auto second = spool::ReadRecord(bytes, first->next);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->payload, "abc");
    // At the end of the bytes there is no room for a record's 8-byte head, so reading stops
    // without a zero length to tell it.
    EXPECT_FALSE(spool::ReadRecord(bytes, second->next));
    auto scan = spool::ScanSegment(bytes);
    EXPECT_TRUE(scan.header_ok);
    EXPECT_FALSE(scan.damaged);
    EXPECT_EQ(scan.records, 2u);
    EXPECT_EQ(scan.end, bytes.size());
}

TEST(SpoolSegment, RecoversUpToTheLastWholeRecord) {
    const std::vector<std::string> rows = {"first row", "second", "third row!"};
    // The records start at 64, 84 and 100 and the last ends at 120: payloads of 9, 6 and 10 bytes
    // take 20, 16 and 20.
    const std::size_t second = spool::kHeaderBytes + spool::RecordBytes(rows[0].size());
    const std::size_t third = second + spool::RecordBytes(rows[1].size());
    const std::size_t end = third + spool::RecordBytes(rows[2].size());
    // `records` and `end` are what the scan must report after `harm`. Records behind the first bad
    // one are not counted even when they are whole, as with the flipped payload byte.
    struct Case {
        const char* what;
        std::function<void(std::string&)> harm;
        std::size_t records, end;
        bool damaged;
    };
    // The harmed lengths fail in different ways: 0x7f makes 127, which fits in the 4096 bytes and
    // is caught by the checksum, while 0x10 in the top byte reaches past the file and is caught by
    // the size check. Cutting off 3 bytes takes the two bytes of padding and the last byte of
    // payload.
    const Case cases[] = {
        {"clean", [](std::string&) {}, 3, end, false},
        {"file cut inside the last record", [&](std::string& b) { b.resize(end - 3); }, 2, third, true},
        {"file cut after the last record", [&](std::string& b) { b.resize(end); }, 3, end, false},
        {"last length torn", [&](std::string& b) { b[third] = 0x7f; }, 2, third, true},
        {"payload byte flipped", [&](std::string& b) { b[second + 9] ^= 1; }, 1, second, true},
        {"checksum flipped", [&](std::string& b) { b[third + 4] ^= 1; }, 2, third, true},
        {"garbage in the zero fill", [&](std::string& b) { b[end + 100] = 1; }, 3, end, true},
        {"length beyond the file", [&](std::string& b) { b[third + 3] = 0x10; }, 2, third, true},
    };
    for (const auto& c : cases) {
        std::string bytes = SegmentWith(rows);
        c.harm(bytes);
        auto scan = spool::ScanSegment(bytes);
        EXPECT_TRUE(scan.header_ok) << c.what;
        EXPECT_EQ(scan.records, c.records) << c.what;
        EXPECT_EQ(scan.end, c.end) << c.what;
        EXPECT_EQ(scan.damaged, c.damaged) << c.what;
        EXPECT_EQ(scan.acked, spool::kHeaderBytes) << c.what;
    }
    std::string header_gone = SegmentWith(rows);
    header_gone[0] = 'X';
    EXPECT_FALSE(spool::ScanSegment(header_gone).header_ok);
    EXPECT_FALSE(spool::ScanSegment(header_gone.substr(0, 10)).header_ok);
}

TEST(SpoolSegment, MarksLandOnRecordBoundaries) {
    const std::vector<std::string> rows = {"aaaa", "bbbbbbbb", "cc"};
    // Payloads of 4, 8 and 2 bytes put the boundaries at 64, 76, 92 and 104.
    const std::size_t b1 = spool::kHeaderBytes + spool::RecordBytes(4);
    const std::size_t b2 = b1 + spool::RecordBytes(8);
    const std::size_t end = b2 + spool::RecordBytes(2);
    struct Case {
        std::size_t acked, pending, want_acked, want_pending;
        bool damaged;
    };
    // A mark inside a record rounds down, so that record counts as not acknowledged: 80 lies
    // between 76 and 92 and becomes 76. A mark beyond the records becomes 104, and a pending mark
    // of 76 is raised to an acked one of 92. The scan still reports damage for these, because a
    // stored mark differs from its boundary or the pair is out of order.
    const Case cases[] = {
        {b1, b1, b1, b1, false},                                 // nothing in flight
        {b1, end, b1, end, false},                               // a batch in flight
        {b1 + 4, b2, b1, b2, true},                              // acked inside a record: its start
        {end + 64, end + 64, end, end, true},                    // past the records: all were acked
        {b2, b1, b2, b2, true},                                  // pending before acked
        {0, 0, spool::kHeaderBytes, spool::kHeaderBytes, true},  // marks wiped: nothing was acked
    };
    for (const auto& c : cases) {
        std::string bytes = SegmentWith(rows);
        spool::StoreMarks(bytes.data(), c.acked, c.pending);
        auto scan = spool::ScanSegment(bytes);
        EXPECT_EQ(scan.acked, c.want_acked) << c.acked;
        EXPECT_EQ(scan.pending, c.want_pending) << c.pending;
        EXPECT_EQ(scan.damaged, c.damaged) << c.acked << " " << c.pending;
    }
}

// Gives each test a directory of its own. A Spool declared in a test body is destroyed before
// TearDown runs, so its files are no longer in use by it when they are removed.
class SpoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/spool-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Collects the rows past each segment's acked mark, segment by segment, reading no further
    // than end(). They are copied out because a RecordView only points into the segment's bytes.
    // ReadRecord computes each checksum again, so a changed row would end the walk through its
    // segment early and show up as missing rows.
    std::vector<std::string> Payloads(Spool& spool) {
        std::vector<std::string> out;
        for (auto& segment : spool.Segments()) {
            auto bytes = segment->bytes().substr(0, segment->end());
            for (auto r = spool::ReadRecord(bytes, segment->acked()); r;
                 r = spool::ReadRecord(bytes, r->next)) {
                out.emplace_back(r->payload);
            }
        }
        return out;
    }

    std::string dir_;
};

TEST_F(SpoolTest, RowsOfEveryThreadSurviveAndComeBackInOrder) {
    auto budget = std::make_shared<SpoolBudget>(1 << 20);
    // One thread writes 39,960 bytes of records: 16 for each of rows 0 to 9 and 20 for each later
    // one. A 16 KiB segment holds 16,320 after its header, so a thread needs three.
    constexpr int kRows = 2000;
    std::string acked_row;  // the first row of whichever thread made the first segment
    {
        Spool spool(dir_, 16 << 10, budget);
        SpoolRecovery found;
        ASSERT_FALSE(spool.Open(found));
        EXPECT_EQ(found.segments, 0u);
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRows; ++i) {
                    ASSERT_EQ(spool.Append("t" + std::to_string(t) + " row " + std::to_string(i)),
                              Spool::AppendResult::kOk);
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        // Each thread filled segments of its own; the ended threads sealed theirs.
        auto segments = spool.Segments();
        EXPECT_GT(segments.size(), 3u);
        for (auto& s : segments) {
            EXPECT_TRUE(s->sealed());
        }
        // Acknowledge the first segment's first record, as the flusher would.
        auto first = segments.front();
        auto r = spool::ReadRecord(first->bytes(), first->acked());
        ASSERT_TRUE(r);
        acked_row = r->payload;
        // Equal marks mean that no batch is in flight. The reopened spool must skip this one row,
        // hence the `- 1` in the counts below.
        first->SetMarks(r->next, r->next);
        spool.Sync();
    }
    // Closing the spool gives its bytes back, so the same budget can serve the one opened next.
    EXPECT_EQ(budget->used.load(), 0u);
    Spool again(dir_, 16 << 10, budget);
    SpoolRecovery found;
    ASSERT_FALSE(again.Open(found));
    EXPECT_EQ(found.rows, 3u * kRows - 1);
    EXPECT_EQ(found.damaged, 0u);
    auto payloads = Payloads(again);
    ASSERT_EQ(payloads.size(), 3u * kRows - 1);
    // Per thread, the rows come back in the order they were appended.
    std::map<char, int> next;
    next['0'] = 0;
    next['1'] = 0;
    next['2'] = 0;
    ASSERT_EQ(acked_row.substr(2), " row 0");
    // That thread's row 0 was acknowledged and does not come back, so its count starts at 1.
    // Character 1 of a row is the thread's digit.
    next[acked_row[1]] = 1;
    for (const auto& p : payloads) {
        int& n = next[p[1]];
        EXPECT_EQ(p, std::string("t") + p[1] + " row " + std::to_string(n));
        ++n;
    }
    // A new row goes to a new segment after the old ones.
    ASSERT_EQ(again.Append("new"), Spool::AppendResult::kOk);
    EXPECT_EQ(Payloads(again).back(), "new");
}

// Syncs drop the mapping of the pages behind the end; the rows on them read back
// the same through the mapping and from the files, and appends go on after them.
TEST_F(SpoolTest, RowsReadBackTheSameAcrossSyncs) {
    auto budget = std::make_shared<SpoolBudget>(std::size_t{1} << 30);
    std::vector<std::string> appended;
    {
        Spool spool(dir_, 1 << 20, budget);
        SpoolRecovery found;
        ASSERT_FALSE(spool.Open(found));
        for (int round = 0; round < 6; ++round) {
            // Rows of uneven sizes, so each sync finds the end inside a page.
            for (int i = 0; i < 40 + round; ++i) {
                appended.push_back("round " + std::to_string(round) + " row " + std::to_string(i) + " " +
                                   std::string(static_cast<std::size_t>(97 * i % 700), 'a' + round));
                ASSERT_EQ(spool.Append(appended.back()), Spool::AppendResult::kOk);
            }
            spool.Sync();
            // Compared after each sync and not just at the end, so that a failure names the sync
            // that lost or changed rows.
            ASSERT_EQ(Payloads(spool), appended) << "after sync " << round;
        }
    }
    Spool again(dir_, 1 << 20, budget);
    SpoolRecovery found;
    ASSERT_FALSE(again.Open(found));
    EXPECT_EQ(found.rows, appended.size());
    EXPECT_EQ(Payloads(again), appended);
}

TEST_F(SpoolTest, LimitRefusesNewSegmentsUntilOneIsRemoved) {
    auto budget = std::make_shared<SpoolBudget>(3 * (64 << 10));
    Spool spool(dir_, 64 << 10, budget);
    SpoolRecovery found;
    ASSERT_FALSE(spool.Open(found));
    // A 1000-byte row takes 1008 bytes, and 65,536 less the header is 65,472: 64 records with 960
    // bytes left over. The budget allows three segments, so append 193 is the first refused.
    const std::string row(1000, 'r');
    int ok = 0;
    Spool::AppendResult last = Spool::AppendResult::kOk;
    for (int i = 0; i < 1000 && last == Spool::AppendResult::kOk; ++i) {
        last = spool.Append(row);
        ok += last == Spool::AppendResult::kOk;
    }
    EXPECT_EQ(last, Spool::AppendResult::kFull);
    EXPECT_EQ(ok, 3 * 64);  // three segments of 64 records each
    EXPECT_EQ(spool.Append(row), Spool::AppendResult::kFull);
    // kFailed and not kFull: freeing space would not help, since the payload alone is as large as
    // a segment and leaves nothing for the header.
    EXPECT_EQ(spool.Append(std::string(64 << 10, 'x')), Spool::AppendResult::kFailed);  // never fits

    auto first = spool.Segments().front();
    ASSERT_TRUE(first->sealed());
    // Marks at the end say that every record was delivered. Removing the segment then frees budget
    // for one new segment.
    first->SetMarks(first->end(), first->end());
    spool.Remove(first);
    EXPECT_FALSE(fs::exists(first->path()));
    EXPECT_EQ(spool.Append(row), Spool::AppendResult::kOk);
}

TEST_F(SpoolTest, DamagedSegmentIsReadToItsLastWholeRecordAndCopiedAside) {
    auto budget = std::make_shared<SpoolBudget>(1 << 20);
    std::string path;
    {
        Spool spool(dir_, 64 << 10, budget);
        SpoolRecovery found;
        ASSERT_FALSE(spool.Open(found));
        std::thread([&] {
            for (int i = 0; i < 10; ++i) {
                spool.Append("row " + std::to_string(i));
            }
        }).join();
        path = spool.Segments().front()->path();
    }
    const auto full = fs::file_size(path);
    // The last record loses its last bytes, as after a machine crash.
    const std::size_t cut = spool::kHeaderBytes + 9 * spool::RecordBytes(5) + spool::RecordBytes(5) - 2;
    // The cut falls at 64 + 144 + 14 = 222. The 14 bytes left of "row 9" still hold its whole
    // payload, but a record counts only with its padding, 16 bytes in all, so nine rows remain.
    fs::resize_file(path, cut);
    {
        // With no valid header this file must count as unreadable and not as damaged, and be moved
        // away where the cut segment is only copied.
        std::ofstream junk(dir_ + "/00000000000000000099.seg");
        junk << "not a segment";
    }
    Spool again(dir_, 64 << 10, budget);
    SpoolRecovery found;
    ASSERT_FALSE(again.Open(found));
    EXPECT_EQ(found.damaged, 1u);
    EXPECT_EQ(found.unreadable, 1u);
    EXPECT_EQ(found.rows, 9u);
    EXPECT_EQ(Payloads(again).back(), "row 8");
    // The copy has the cut size, so it shows the segment as it was found, before any repair.
    EXPECT_EQ(fs::file_size(dir_ + "/damaged/" + fs::path(path).filename().string()), cut);
    EXPECT_TRUE(fs::exists(dir_ + "/damaged/00000000000000000099.seg"));
    EXPECT_FALSE(fs::exists(dir_ + "/00000000000000000099.seg"));
    EXPECT_LT(cut, full);
    // Opened once more, the repaired segment is clean.
    Spool third(dir_ + "", 64 << 10, std::make_shared<SpoolBudget>(1 << 20));
    SpoolRecovery later;
    ASSERT_FALSE(third.Open(later));
    EXPECT_EQ(later.damaged, 0u);
    EXPECT_EQ(later.rows, 9u);
}

// The recorders' row path and the record path spool the same bytes.
TEST_F(SpoolTest, RowFromValuesEqualsRowFromRecord) {
    BatchWriter<Win_notice> from_record("");
    BatchWriter<Win_notice> from_values("");
    auto budget = std::make_shared<SpoolBudget>(1 << 20);
    // Run is never called on either writer, so nothing is sent and the rows stay in the segments
    // for `payloads` to read.
    ASSERT_TRUE(from_record.OpenSpool(dir_ + "/a", 64 << 10, budget));
    ASSERT_TRUE(from_values.OpenSpool(dir_ + "/b", 64 << 10, budget));
    const Win_notice wins = TwoWins();
    std::thread([&] {
        from_record.Enqueue(wins);
        for (std::size_t i = 0; i < 2; ++i) {
            from_values.EnqueueRow(wins.Request_id[i], wins.Bidderid[i], wins.Zoneid[i],
                                   std::string_view(wins.Banner_type[i]), std::uint8_t{1}, std::uint8_t{1},
                                   wins.Won_price[i], wins.Date_time[i]);
        }
    }).join();
    auto payloads = [](const TableWriter& w) {
        std::vector<std::string> out;
        for (const auto& [segment, end] : w.Mark().segments) {
            auto bytes = segment->bytes().substr(0, end);
            for (auto r = spool::ReadRecord(bytes, spool::kHeaderBytes); r;
                 r = spool::ReadRecord(bytes, r->next)) {
                out.emplace_back(r->payload);
            }
        }
        return out;
    };
    // Checked on its own, because two empty spools would pass as equal in the next line.
    EXPECT_EQ(payloads(from_record).size(), 2u);
    EXPECT_EQ(payloads(from_record), payloads(from_values));
    EXPECT_EQ(from_values.Stats().enqueued, 2u);
    EXPECT_EQ(from_values.Stats().queued, 2u);
    EXPECT_FALSE(from_values.Reached(from_values.Mark()));
}

// The fuzzing seeds are written by hand to the layout: they must read as meant.
TEST(SpoolSegment, SeedCorpusReadsAsWritten) {
    auto read = [](const std::string& name) {
        // The path is relative, so the test depends on the directory it is run from. A file that
        // cannot be opened reads as an empty string, and the checks below then fail.
        std::ifstream in("../../fuzz/corpus/spool_fuzz/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string wins = read("wins_clean");
    auto scan = spool::ScanSegment(wins);
    ASSERT_EQ(scan.records, 3u);
    EXPECT_FALSE(scan.damaged);
    SpooledBlock<Win_notice> decoded(3);
    for (auto r = spool::ReadRecord(wins, spool::kHeaderBytes); r; r = spool::ReadRecord(wins, r->next)) {
        EXPECT_TRUE(decoded.AppendRow(r->payload));
    }
    const clickConnect::Block block = decoded.TakeBlock();
    ASSERT_EQ(block.rows(), 3u);
    // Strings are held as they go on the wire, length first: a byte of 5, then the text. This
    // looks at the last row.
    EXPECT_TRUE(std::get<clickConnect::EncodedStrings>(block.columns[3].data).bytes.ends_with("\x05video"));
    EXPECT_EQ(std::get<std::vector<double>>(block.columns[6].data)[0], 0.125);
    EXPECT_EQ(std::get<std::vector<DateTime>>(block.columns[7].data)[1].seconds, 1700000000u);
    EXPECT_TRUE(spool::ScanSegment(read("torn_last_record")).damaged);
    EXPECT_EQ(spool::ScanSegment(read("torn_last_record")).records, 2u);
    EXPECT_EQ(spool::ScanSegment(read("bad_checksum")).records, 0u);  // the first record is hit
    EXPECT_TRUE(spool::ScanSegment(read("bad_checksum")).damaged);
    const auto in_flight = spool::ScanSegment(read("batch_in_flight"));
    EXPECT_FALSE(in_flight.damaged);
    EXPECT_LT(in_flight.acked, in_flight.pending);
}

}  // namespace
}  // namespace tracking
