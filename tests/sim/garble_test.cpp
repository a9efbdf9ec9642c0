// --garble and --garble-rx: single bytes lost, changed or added on the line, in each direction.

#include "sim_fixture.h"

#include <functional>

namespace zelvo::simtest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;
using Change = std::function<void(Bytes&)>;

// Predicts on plain byte vectors what a garble rule does, then compares the prediction with what
// really crossed the line. Each Change edits a copy of the normal answer or of the block sent, in
// the same order as the rules on the command line. GarbleToHost collects a whole answer from the
// port and compares it with the edited copy. GarbleToChip sends a block, reads the flash back and
// compares that. The other tests cover the pause before a status, the recovery from an unfinished
// block, and a rule that applies to every data phase. All of them first start a simulator and boot
// it through startZv1064.
Change dropAt(std::size_t at) {
    return [at](Bytes& b) { b.erase(b.begin() + static_cast<std::ptrdiff_t>(at)); };
}
// The mask is XORed in, so its set bits change and the rest stay: '0' is 0x30, and mask 0x04 makes
// it 0x34. The place must lie inside the vector, since nothing checks it.
Change flipAt(std::size_t at, std::uint8_t mask) {
    return [at, mask](Bytes& b) { b[at] ^= mask; };
}
// Unlike a drop or a flip, an insert may name the place just behind the last byte: at 4 in a four
// byte answer it appends.
Change insertAt(std::size_t at, std::uint8_t value) {
    return [at, value](Bytes& b) { b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), value); };
}
// Works on the last byte at the time it runs, so after an earlier change it is the new last byte
// that goes. The vector must not be empty.
Change dropLast() {
    return [](Bytes& b) { b.pop_back(); };
}
Change append(std::uint8_t value) {
    return [value](Bytes& b) { b.push_back(value); };
}

class Garble : public SimFixture {
protected:
    // The ASSERT macros return only from the function they stand in. The callers wrap this one in
    // ASSERT_NO_FATAL_FAILURE too, or a test would go on without a loader.
    void startZv1064(const std::vector<std::string>& extra) {
        ASSERT_NO_FATAL_FAILURE(startSim("ZV1064", extra));
        ASSERT_NO_FATAL_FAILURE(bootToLoader(9600, 57600));
    }
    /// Every byte the chip sends until the line is quiet for `quiet`.
    Bytes readUntilQuiet(milliseconds quiet = milliseconds(400)) {
        Bytes got;
        // The wait starts anew with each byte, so only a gap of the full length ends the loop,
        // however long the answer is. The condition tests whether a byte came and not its value,
        // so a 0x00 in the data does not end it.
        while (const auto byte = port_.readByte(quiet)) {
            got.push_back(*byte);
        }
        return got;
    }
    std::vector<std::string> garbleLines() const { return logLinesStartingWith("garble "); }
};

// ---------------------------------------------------------------------------------------------
// Chip to host: what the host receives for one frame.

enum class Exchange {
    Erase, ///< an erase frame; its answer normally 0 0 0 1
    Read   ///< a block written at FF0000, then a read frame of two units: 1, the data, 1
};

struct TxCase {
    const char* name;
    // The same damage is described twice: here as options for the simulator, and in changes as an
    // edit of the expected bytes. The two must be kept in step.
    std::vector<std::string> args;
    Exchange exchange;
    // Lambdas stand in where the helpers do not fit. In ShortReadGarbledToo the answer is the
    // accepting '1' and 100 data bytes with no status; drop@end then takes the data byte at place
    // 99, which leaves 1 + 99 = 100 bytes.
    std::vector<Change> changes; ///< applied to the normal answer, in turn
    // Compared as a prefix, so rows on read data can leave out the value of the byte. A rule whose
    // place lies beyond the answer is logged as missed: drop@4 finds only places 0 to 3 in the
    // four byte erase answer.
    const char* logLine;         ///< a garble line the log must hold; nullptr: none at all
};

void PrintTo(const TxCase& c, std::ostream* out) {
    *out << c.name;
}

class GarbleToHost : public Garble, public ::testing::WithParamInterface<TxCase> {};

// Builds the answer the chip would give without the rules, applies the changes of the row to it
// and expects exactly those bytes from the port.
TEST_P(GarbleToHost, HostReceivesTheGarbledAnswer) {
    const TxCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startZv1064(c.args));
    const Bytes data = pattern(512, 21);
    Bytes expected;
    if (c.exchange == Exchange::Erase) {
        // Written to the port directly, because command() hands back a single status, while here
        // the busy bytes before it have to be compared as well.
        ASSERT_TRUE(port_.write(commandFrame(kErase, 0xFF0000, 0)));
        expected = {'0', '0', '0', '1'};
    } else {
        // The block gives the read known data to return. Frames are counted by kind, so this write
        // does not use up index 0 of the read rules.
        ASSERT_EQ(writeBlock(0xFF0000, data), kDone);
        ASSERT_TRUE(port_.write(commandFrame(kRead, 0xFF0000, 2)));
        expected.push_back('1');
        expected.insert(expected.end(), data.begin(), data.end());
        // The answer is now 1 + 512 + 1 = 514 bytes long. Place 100 of read-data is index 101
        // here, and the closing status, place 512 of read-data, is index 513.
        expected.push_back('1');
    }
    for (const Change& change : c.changes) {
        // The order matters. From 30 30 30 31, drop@0 and then a flip by 0x02 at 0 gives 32 30 31,
        // while the flip first and then the drop gives 30 30 31.
        change(expected);
    }
    // Reading until the line is quiet, and not a fixed number of bytes, lets a surplus byte show
    // up as well as a missing one.
    EXPECT_EQ(readUntilQuiet(), expected);
    if (c.logLine != nullptr) {
        EXPECT_EQ(logLinesStartingWith(c.logLine).size(), 1u) << c.logLine;
    } else {
        // Rows without a log line expect no garble line of any kind. A rule on a silenced frame is
        // not even logged as missed.
        EXPECT_TRUE(garbleLines().empty());
    }
}

// In a read answer the data starts at 1 (after the accepting '1'), read-data's own places at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, GarbleToHost,
    ::testing::Values(
        TxCase{"DropAtTheStart",
               {"--garble", "erase:0=drop@0"},
               Exchange::Erase,
               {dropAt(0)},
               "garble tx erase 0 drop@0 30"},
        TxCase{"DropAtTheEndLosesTheStatus",
               {"--garble", "erase:0=drop@end"},
               Exchange::Erase,
               {dropLast()},
               "garble tx erase 0 drop@3 31"},
        TxCase{"FlipABusyByte",
               {"--garble", "erase:0=flip:0x04@1"},
               Exchange::Erase,
               {flipAt(1, 0x04)},
               "garble tx erase 0 flip@1 30 34"},
        TxCase{"FlipTheStatus",
               {"--garble", "erase:0=flip:0x01@end"},
               Exchange::Erase,
               {flipAt(3, 0x01)},
               "garble tx erase 0 flip@3 31 30"},
        TxCase{"InsertAtTheStart",
               {"--garble", "erase:0=insert:0x32@0"},
               Exchange::Erase,
               {insertAt(0, '2')},
               "garble tx erase 0 insert@0 32"},
        TxCase{"InsertBeforeTheStatus",
               {"--garble", "erase:0=insert:0x32@3"},
               Exchange::Erase,
               {insertAt(3, '2')},
               "garble tx erase 0 insert@3 32"},
        TxCase{"InsertAtTheEndIsAfterTheStatus",
               {"--garble", "erase:0=insert:0x32@end"},
               Exchange::Erase,
               {append('2')},
               "garble tx erase 0 insert@4 32"},
        TxCase{"InsertAtTheLengthIsAfterTheStatus",
               {"--garble", "erase:0=insert:0x32@4"},
               Exchange::Erase,
               {append('2')},
               "garble tx erase 0 insert@4 32"},
        TxCase{"PlaceBeyondTheAnswerChangesNothing",
               {"--garble", "erase:0=drop@4", "--garble", "erase:0=insert:0x32@5"},
               Exchange::Erase,
               {},
               "garble tx erase 0 drop@4 missed"},
        TxCase{"OnlyTheFrameNamed", {"--garble", "erase:1=drop@0"}, Exchange::Erase, {}, nullptr},
        TxCase{"SilentFrameHasNothingToGarble",
               {"--silent", "erase:0", "--garble", "erase:0=insert:0x32@0"},
               Exchange::Erase,
               {[](Bytes& b) { b.clear(); }},
               nullptr},
        // Each rule works on what the one before it left.
        TxCase{"RulesApplyInTheOrderGiven",
               {"--garble", "erase:0=drop@0", "--garble", "erase:0=flip:0x02@0"},
               Exchange::Erase,
               {dropAt(0), flipAt(0, 0x02)},
               "garble tx erase 0 flip@0 30 32"},
        TxCase{"RulesApplyInTheOrderGivenTheOtherWay",
               {"--garble", "erase:0=flip:0x02@0", "--garble", "erase:0=drop@0"},
               Exchange::Erase,
               {flipAt(0, 0x02), dropAt(0)},
               "garble tx erase 0 drop@0 32"},
        TxCase{"EndOfTheSecondRuleIsTheNewLastByte",
               {"--garble", "erase:*=drop@end", "--garble", "erase:0=flip:0x04@end"},
               Exchange::Erase,
               {dropLast(), flipAt(2, 0x04)},
               "garble tx erase 0 flip@2 30 34"},
        TxCase{"StrayBytesAreNotGarbled",
               {"--stray", "erase:0=2", "--garble", "erase:0=insert:0x35@end"},
               Exchange::Erase,
               {append('5'), append('2')},
               "garble tx erase 0 insert@4 35"},
        TxCase{"AcceptingOneOfAReadFlipped",
               {"--garble", "read:0=flip:0x01@end"},
               Exchange::Read,
               {flipAt(0, 0x01)},
               "garble tx read 0 flip@0 31 30"},
        TxCase{"ReadDataByteDropped",
               {"--garble", "read-data:0=drop@100"},
               Exchange::Read,
               {dropAt(101)},
               "garble tx read-data 0 drop@100"},
        TxCase{"ReadDataByteDroppedOnAPacedLine",
               {"--pace", "--garble", "read-data:0=drop@100"},
               Exchange::Read,
               {dropAt(101)},
               "garble tx read-data 0 drop@100"},
        TxCase{"ReadDataByteFlipped",
               {"--garble", "read-data:0=flip:0x80@100"},
               Exchange::Read,
               {flipAt(101, 0x80)},
               "garble tx read-data 0 flip@100"},
        TxCase{"OneBetweenTheAcceptingOneAndTheData",
               {"--garble", "read-data:0=insert:0x31@0"},
               Exchange::Read,
               {insertAt(1, '1')},
               "garble tx read-data 0 insert@0 31"},
        TxCase{"ReadDataByteInserted",
               {"--garble", "read-data:0=insert:0x55@100"},
               Exchange::Read,
               {insertAt(101, 0x55)},
               "garble tx read-data 0 insert@100 55"},
        TxCase{"StatusAfterTheReadDataDropped",
               {"--garble", "read-data:0=drop@end"},
               Exchange::Read,
               {dropLast()},
               "garble tx read-data 0 drop@512 31"},
        TxCase{"StatusAfterTheReadDataDroppedByItsPlace",
               {"--garble", "read-data:0=drop@512"},
               Exchange::Read,
               {dropLast()},
               "garble tx read-data 0 drop@512 31"},
        TxCase{"StatusAfterTheReadDataFlipped",
               {"--garble", "read-data:0=flip:0x03@end"},
               Exchange::Read,
               {flipAt(513, 0x03)},
               "garble tx read-data 0 flip@512 31 32"},
        TxCase{"ByteAfterTheReadDataStatus",
               {"--garble", "read-data:0=insert:0x32@end"},
               Exchange::Read,
               {append('2')},
               "garble tx read-data 0 insert@513 32"},
        TxCase{"ShortReadGarbledToo",
               {"--short-read", "read-data:0=100", "--garble", "read-data:0=drop@end"},
               Exchange::Read,
               {[](Bytes& b) { b.resize(100); }},
               "garble tx read-data 0 drop@99"}),
    [](const ::testing::TestParamInfo<TxCase>& p) { return p.param.name; });

TEST_F(Garble, PauseStaysInFrontOfTheStatus) {
    // 400 ms before every erase status; the busy bytes go at once.
    ASSERT_NO_FATAL_FAILURE(
        startZv1064({"--latency", "200", "--delay", "erase:*=200", "--garble",
                     "erase:0=flip:0x01@end", "--garble", "erase:1=insert:0x32@3", "--garble",
                     "erase:2=drop@end", "--stray", "erase:2=2"}));
    // Splits one answer at the pause, so that the bytes on either side can be read and timed
    // apart.
    struct Step {
        Bytes before; ///< what comes at once
        Bytes after;  ///< what comes after the pause
    };
    // The index of a step is also the number of the erase frame, so the steps must stay in the
    // order of the rules erase:0, erase:1 and erase:2.
    const std::vector<Step> steps{
        {{'0', '0', '0'}, {'0'}},      // the flipped status
        {{'0', '0', '0', '2'}, {'1'}}, // the byte put before the status does not wait
        {{'0', '0', '0'}, {'2'}},      // the stray byte behind a dropped status
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ASSERT_TRUE(port_.write(commandFrame(kErase, 0xFF0000, 0)));
        // Asks for exactly the bytes due before the pause, so the clock below starts once the last
        // of them is in.
        EXPECT_EQ(port_.read(steps[i].before.size()), steps[i].before) << "erase " << i;
        const auto start = Clock::now();
        EXPECT_EQ(port_.read(steps[i].after.size()), steps[i].after) << "erase " << i;
        // The pause is 200 + 200 = 400 ms, but the clock starts only after the busy bytes have
        // been read. The bound of 300 ms leaves room for that.
        EXPECT_GE(Clock::now() - start, milliseconds(300)) << "erase " << i;
        // Catches surplus bytes, and makes sure that the next erase starts on an idle line.
        EXPECT_TRUE(port_.quietFor()) << "erase " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Host to chip: what the chip took of a write data phase.

struct RxCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<Change> changes; ///< applied to the 512 bytes sent, in turn: what the chip took
    // A drop leaves 511 of the 512 bytes sent, so the chip waits for 1 more.
    std::size_t shortBy;         ///< bytes the chip still waits for after the 512 sent
    // An insert makes 513 bytes of the 512 sent. The block takes the first 512, and the last one
    // is read as the start of the next frame.
    bool leftOver;               ///< one byte is left over after the block
    // Must match exactly one log line. The row whose rule names another data phase has no garble
    // line to look for and uses the line of the received block.
    const char* logLine;
};

void PrintTo(const RxCase& c, std::ostream* out) {
    *out << c.name;
}

class GarbleToChip : public Garble, public ::testing::WithParamInterface<RxCase> {};

// Follows one write through its data phase: the accepted frame, the garbled block, the missing
// byte if there is one, the status and the byte left over if there is one. The flash is read back
// last.
TEST_P(GarbleToChip, ChipTakesTheGarbledBlock) {
    const RxCase& c = GetParam();
    // Long enough that a byte left over still starts a frame when the host sends the rest.
    std::vector<std::string> args = c.args;
    // The rows with a drop need the long limit too: the chip has to keep its 511 bytes through the
    // quiet check below until the missing one is sent.
    args.insert(args.end(), {"--stall-ms", "5000"});
    ASSERT_NO_FATAL_FAILURE(startZv1064(args));
    // The last byte is a blank check's opcode: left over, it starts that frame.
    Bytes data = pattern(512, 22);
    // The opcode is 0x48, which is why the log lines of the rows at the end of the block show 48,
    // and 58 after a flip by 0x10.
    data.back() = kBlank;
    Bytes taken = data;
    for (const Change& change : c.changes) {
        change(taken);
    }
    // After an insert this cuts 513 bytes to the 512 the chip takes. After a drop the size is
    // already 511, and without the subtraction a zero would be added that the chip never received.
    taken.resize(512 - c.shortBy);

    // The write frame is answered before its data is sent. Doing the two steps apart, and not
    // through writeBlock, leaves room to look at the line between data and status.
    ASSERT_EQ(command(commandFrame(kWrite, 0xFF0000, 2)), kDone);
    ASSERT_TRUE(port_.write(data));
    if (c.shortBy > 0) {
        EXPECT_TRUE(port_.quietFor()) << "no status while the chip is short of data";
        // The filler lands at the end of the block and not in the gap. For drop@200 the chip holds
        // bytes 0 to 199, then 201 to 511, then 0xA5.
        const Bytes more(c.shortBy, 0xA5);
        ASSERT_TRUE(port_.write(more));
        taken.insert(taken.end(), more.begin(), more.end());
    }
    // The write succeeds although the block differs from the one sent, so the status does not
    // reveal the damage. Only the read at the end does.
    EXPECT_EQ(port_.readStatus(), std::optional<std::uint8_t>(kDone)) << "verified as received";
    // A byte left over is no complete frame and must not be answered by itself. This wait is far
    // below the stall limit, so the byte is still held afterwards.
    EXPECT_TRUE(port_.quietFor(milliseconds(200)));
    if (c.leftOver) {
        // The rest of a blank check frame; the flash holds the block, so not blank.
        const auto blank = commandFrame(kBlank, 0xFF0000, 0);
        // The first byte is left out because the byte left over takes its place. In
        // InsertAtTheEndIsLeftOver that is the inserted 0x48 itself; in the other rows it is the
        // last byte of the data.
        ASSERT_TRUE(port_.write(std::span(blank).subspan(1)));
        EXPECT_EQ(port_.readStatus(), std::optional<std::uint8_t>('4'));
        // Shows that the pieces were joined into one frame: the opcode 48, then the address FF0000
        // with its low byte first as 00 00 ff.
        EXPECT_EQ(logLinesStartingWith("rx blank 0 48 00 00 ff").size(), 1u);
    }
    // That this read is answered properly also shows that the chip is back at the start of a
    // frame, with no stray byte in between.
    EXPECT_EQ(readBlock(0xFF0000, 2), taken);
    EXPECT_EQ(logLinesStartingWith(c.logLine).size(), 1u) << c.logLine;
}

// Two rules can cancel each other: insert@10 followed by drop@10 takes out the same 0x55 again, so
// that row has no changes. The other way round, byte 10 is replaced by 0x55. Both keep the block
// at 512 bytes, so nothing is short or left over.
INSTANTIATE_TEST_SUITE_P(Cases, GarbleToChip,
                         ::testing::Values(RxCase{"FlipAtAnOffset",
                                                  {"--garble-rx", "write-data:0=flip:0x10@100"},
                                                  {flipAt(100, 0x10)},
                                                  0,
                                                  false,
                                                  "garble rx write-data 0 flip@100"},
                                           RxCase{"FlipAtTheEnd",
                                                  {"--garble-rx", "write-data:0=flip:0x10@end"},
                                                  {flipAt(511, 0x10)},
                                                  0,
                                                  false,
                                                  "garble rx write-data 0 flip@511 48 58"},
                                           RxCase{"InsertAtTheStart",
                                                  {"--garble-rx", "write-data:0=insert:0x55@0"},
                                                  {insertAt(0, 0x55)},
                                                  0,
                                                  true,
                                                  "garble rx write-data 0 insert@0 55"},
                                           RxCase{"InsertAtAnOffsetLeavesTheLastByteOver",
                                                  {"--garble-rx", "write-data:0=insert:0x55@200"},
                                                  {insertAt(200, 0x55)},
                                                  0,
                                                  true,
                                                  "garble rx write-data 0 insert@200 55"},
                                           RxCase{"InsertAtTheEndIsLeftOver",
                                                  {"--garble-rx", "write-data:0=insert:0x48@end"},
                                                  {},
                                                  0,
                                                  true,
                                                  "garble rx write-data 0 insert@512 48"},
                                           RxCase{"DropAtAnOffsetLeavesTheChipShort",
                                                  {"--garble-rx", "write-data:0=drop@200"},
                                                  {dropAt(200)},
                                                  1,
                                                  false,
                                                  "garble rx write-data 0 drop@200"},
                                           RxCase{"DropAtTheEnd",
                                                  {"--garble-rx", "write-data:0=drop@end"},
                                                  {dropLast()},
                                                  1,
                                                  false,
                                                  "garble rx write-data 0 drop@511 48"},
                                           RxCase{"RulesApplyInTheOrderGiven",
                                                  {"--garble-rx", "write-data:0=insert:0x55@10",
                                                   "--garble-rx", "write-data:0=drop@10"},
                                                  {},
                                                  0,
                                                  false,
                                                  "garble rx write-data 0 drop@10 55"},
                                           RxCase{"RulesApplyInTheOrderGivenTheOtherWay",
                                                  {"--garble-rx", "write-data:0=drop@10",
                                                   "--garble-rx", "write-data:0=insert:0x55@10"},
                                                  {dropAt(10), insertAt(10, 0x55)},
                                                  0,
                                                  false,
                                                  "garble rx write-data 0 insert@10 55"},
                                           RxCase{"OnlyTheDataPhaseNamed",
                                                  {"--garble-rx", "write-data:1=drop@0"},
                                                  {},
                                                  0,
                                                  false,
                                                  "rx write-data 0"}),
                         [](const ::testing::TestParamInfo<RxCase>& p) { return p.param.name; });

// The counterpart of the drop rows above: with a short stall limit the chip gives the block up and
// does not wait for the missing byte.
TEST_F(Garble, DataPhaseShortOfAByteStallsAndItsRepeatGoesThrough) {
    ASSERT_NO_FATAL_FAILURE(
        startZv1064({"--garble-rx", "write-data:0=drop@200", "--stall-ms", "200"}));
    const Bytes data = pattern(512, 23);
    ASSERT_EQ(command(commandFrame(kWrite, 0xFF0000, 2)), kDone);
    ASSERT_TRUE(port_.write(data));
    // The silence must outlast the 200 ms stall limit. Otherwise the 0x00 that follows would be
    // taken as byte 512 and complete the block.
    EXPECT_TRUE(port_.quietFor(milliseconds(600)));
    // The host resynchronises: the unfinished block is dropped, the flash untouched.
    ASSERT_TRUE(port_.write({0x00}));
    // A refusal, and not the status of a write, shows that the 0x00 was read as the start of
    // something new and not as data.
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(kRefused));
    EXPECT_EQ(logLinesStartingWith("stall write-data").size(), 1u);
    // The blank check passes, so none of the 511 bytes received had been programmed.
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), kDone);
    // The block sent again is write-data 0 as well, and arrives whole.
    EXPECT_EQ(writeBlock(0xFF0000, data), kDone);
    EXPECT_EQ(readBlock(0xFF0000, 2), data);
    // Two data phases were begun but only one is logged as received. The number moves on with a
    // completed block, not with an accepted write frame.
    EXPECT_EQ(logLinesStartingWith("rx write-data 0 ").size(), 1u);
    // The rule for index 0 acted on the first attempt and not again on the repeat, although both
    // carry that number.
    EXPECT_EQ(garbleLines().size(), 1u);
}

// A rule with a star is not used up by its first hit, unlike the numbered one in the test above.
TEST_F(Garble, EveryDataPhaseWithAStar) {
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--garble-rx", "write-data:*=flip:0x01@0"}));
    for (std::uint32_t block = 0; block < 2; ++block) {
        // Each block gets its own pattern and its own address, 0x200 = 512 bytes apart, so the
        // second read is not satisfied by what the first block holds.
        const Bytes data = pattern(512, 24 + block);
        Bytes taken = data;
        // Place 0 is the first byte of each data phase, so the flip shows up at the start of both
        // blocks and the other 511 bytes stay as sent.
        taken[0] ^= 0x01;
        EXPECT_EQ(writeBlock(0xFF0000 + block * 0x200, data), kDone);
        EXPECT_EQ(readBlock(0xFF0000 + block * 0x200, 2), taken) << "block " << block;
    }
}

} // namespace
} // namespace zelvo::simtest
