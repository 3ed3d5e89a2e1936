/*
 * Tests the shared-memory exchange layer at four levels: the pure size and geometry helpers,
 * one-process segment creation, attach, guard bytes and cleanup, two-process locking and full
 * plug-in/editor exchanges, and run-suffix parsing. Two-process cases launch the exchange_peer
 * binary through kltest::run and read its exit codes. Segment names come from ShmName, and most
 * tests end by checking in /dev/shm that no object of theirs remains. Trace checks point
 * XDG_DOCUMENTS_DIR at a temporary directory and read kltrace.txt from it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "klipc.h"
#include "klexchangesides.h"
#include "klipcparams.h"
#include "klrunnames.h"
#include "patterns.h"
#include "testutil.h"

using namespace kl;
using kltest::ShmName;

namespace bip = boost::interprocess;

namespace {

using Bytes = CKLIPCSharedMem<std::uint8_t>;
using Params = CKLIPCSharedMem<KlIpcParams>;

// Path of the peer executable, supplied as a build definition.
const std::string kPeer = KL_EXCHANGE_PEER;

// ---- geometry ----

TEST(IpcGeometry, RowStrideLeavesOneToSixteenSpareBytes) {
    // The stride is the pixel bytes rounded up to the next multiple of 16 strictly above them. For
    // example, 15 px at 8 bits is 45 bytes and gives 48, while 16 px is 48 bytes and still gives
    // 64. At 16 bits, 3 px is 18 bytes and gives 32.
    const struct {
        std::int64_t width;
        int depth;
        std::int64_t rowBytes;
    } cases[] = {
        {16, 1, 64},  // 48 bytes of pixels still get a spare block
        {15, 1, 48}, {8, 2, 64}, {1, 1, 16}, {5, 1, 16}, {6, 1, 32}, {1, 2, 16}, {3, 2, 32},
    };
    for (const auto& c : cases)
        EXPECT_EQ(klIpcRowBytes(c.width, c.depth), c.rowBytes)
            << c.width << " px, depth " << c.depth;
}

// An accepted rgbCount is rowBytes*height + 64, for example 64*10 + 64 = 704. 21840 px * 3 = 65520
// bytes, rounded to 65536. At 32768 rows the rows reach 2^31 and are refused, as are zero width,
// negative height and depth 3.
TEST(IpcGeometry, PlanRefusesWhatTheThirtyTwoBitFieldsCannotHold) {
    // width 21840 at 8 bits gives rows of exactly 65536 bytes.
    const struct {
        std::int64_t width, height;
        int depth;
        bool accepted;
        std::int32_t rowBytes;
        std::uint64_t rgbCount;
    } cases[] = {
        {16, 10, 1, true, 64, 704},
        {8, 3, 2, true, 64, 256},
        {21840, 32767, 1, true, 65536, 65536ull * 32767 + 64},  // just below 2^31 bytes
        {21840, 32768, 1, false, 0, 0},                         // exactly 2^31 bytes
        {21840, 65537, 1, false, 0, 0},                         // wraps to 65536 in 32 bits
        {INT32_MAX, 1, 2, false, 0, 0},                         // a row alone overflows
        {0, 10, 1, false, 0, 0},
        {10, -1, 1, false, 0, 0},
        {10, 10, 3, false, 0, 0},
    };
    for (const auto& c : cases) {
        KlIpcGeometry g;
        std::string message;
        const bool ok = klIpcPlanGeometry(c.width, c.height, c.depth, &g, &message);
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(ok, c.accepted);
        if (ok) {
            EXPECT_EQ(g.rowBytes, c.rowBytes);
            EXPECT_EQ(g.rgbCount, c.rgbCount);
            EXPECT_EQ(g.width, c.width);
            EXPECT_EQ(g.height, c.height);
        } else {
            EXPECT_FALSE(message.empty());
        }
    }
}

// Positive sizes get 100 extra bytes (3144 becomes 3244); zero or negative sizes give a fixed 16;
// anything above INT32_MAX is refused.
TEST(IpcGeometry, IccCountInSixtyFourBits) {
    const struct {
        std::int64_t size;
        bool accepted;
        std::uint64_t count;
    } cases[] = {
        {0, true, 16},
        {-5, true, 16},
        {1, true, 101},
        {3144, true, 3244},
        {INT32_MAX, true, std::uint64_t(INT32_MAX) + 100},
        {std::int64_t(INT32_MAX) + 1, false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t count = 0;
        std::string message;
        EXPECT_EQ(klIpcIccCount(c.size, &count, &message), c.accepted) << c.size;
        if (c.accepted) {
            EXPECT_EQ(count, c.count) << c.size;
        }
    }
}

// The record must have rowBytes of at least width*3*depth and a segment of at least
// rowBytes*height + 64 elements (639 < 704 fails). 65536*65537 wraps in 32 bits to 65536, plus 64
// is 65600, so only a 64-bit product refuses that case.
TEST(IpcGeometry, EditorChecksTheRecordAgainstTheSegment) {
    auto record = [](int w, int h, int rowBytes, int depth) {
        KlIpcParams p{};
        p.width = w;
        p.height = h;
        p.rowBytes = rowBytes;
        p.depth = depth;
        return p;
    };
    const struct {
        const char* what;
        KlIpcParams p;
        std::uint64_t count;
        bool fits;
    } cases[] = {
        {"planned 8-bit", record(16, 10, 64, 1), 704, true},
        {"planned 16-bit", record(8, 3, 64, 2), 256, true},
        {"rows shorter than pixels", record(16, 10, 47, 1), 704, false},
        {"segment too small", record(16, 10, 64, 1), 639, false},
        {"product wraps in 32 bits", record(21840, 65537, 65536, 1), 65600, false},
        {"bad depth", record(16, 10, 64, 3), 704, false},
        {"negative height", record(16, -1, 64, 1), 704, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(klIpcGeometryFits(c.p, c.count), c.fits) << c.what;
}

// Filling with 'x' makes a missing terminator or a write past the message visible. 400 characters
// are cut to 257, and width must still read as four 'x' bytes.
TEST(IpcGeometry, MessageIsCutAndTerminated) {
    KlIpcParams p;
    std::memset(&p, 'x', sizeof p);
    const std::string longText(400, 'a');
    klIpcSetMessage(p, longText.c_str());
    EXPECT_EQ(std::string(p.message), std::string(257, 'a'));
    EXPECT_EQ(p.width, 0x78787878) << "the field after the message is untouched";
}

// ---- one process ----

TEST(IpcSegment, CreatesOwnerOnlyObjectsWithTheGuardBand) {
    ShmName name("klseg");
    // With umask 0, permissions narrower than 0600 could only come from the segment code itself;
    // the old mask is restored right after construction.
    const mode_t oldMask = ::umask(0);  // 0600 must not rely on the umask
    {
        Bytes seg(name.c_str(), 100);
        ::umask(oldMask);
        ASSERT_NE(seg.data(), nullptr);
        EXPECT_EQ(seg.count(), 100u);
        // The data object is 100 bytes plus a 16-byte guard band, so 116; the info object is
        // exactly one ShMemInfo.
        for (const auto& [object, size] :
             {std::pair{name.str(), 116L}, std::pair{name.info(), long(sizeof(ShMemInfo))}}) {
            struct stat st;
            ASSERT_EQ(::stat(("/dev/shm/" + object).c_str(), &st), 0) << object;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << object;
            EXPECT_EQ(st.st_size, size) << object;
        }
        EXPECT_TRUE(
            std::all_of(seg.data(), seg.data() + 100, [](std::uint8_t b) { return b == 0; }));
        EXPECT_TRUE(seg.memVerify());
    }
    ::umask(oldMask);
    EXPECT_FALSE(kltest::shmExists(name.str()));
    EXPECT_FALSE(kltest::shmExists(name.info()));
}

// Ten uint32 values are 40 bytes, so the guard starts at byte 40. Offset -1 flips the last data
// byte and must still verify, while offsets 0, 7 and 15 lie in the guard. The byte is flipped
// through the creator's view, and both views must see the damage.
TEST(IpcSegment, AnyOverwrittenGuardByteFailsTheCheck) {
    const struct {
        std::ptrdiff_t offset;  // from the first guard byte
        bool intact;
    } cases[] = {{-1, true}, {0, false}, {7, false}, {15, false}};
    for (const auto& c : cases) {
        ShmName name("klguard");
        CKLIPCSharedMem<std::uint32_t> creator(name.c_str(), 10);
        CKLIPCSharedMem<std::uint32_t> attached(name.c_str(), 0);
        EXPECT_EQ(attached.count(), 10u);
        auto* guard = reinterpret_cast<std::uint8_t*>(creator.data()) + 40;
        guard[c.offset] ^= 0xff;
        EXPECT_EQ(attached.memVerify(), c.intact) << "offset " << c.offset;
        EXPECT_EQ(creator.memVerify(), c.intact) << "offset " << c.offset;
    }
}

// Pre-creates both names as 5-byte objects filled with 0x55. The new segment must have the
// requested count, zeroed data, a valid guard and a working lock.
TEST(IpcSegment, LeftoversOfAnEarlierRunAreRemovedFirst) {
    ShmName name("klleft");
    for (const std::string& object : {name.str(), name.info()}) {
        bip::shared_memory_object old(bip::create_only, object.c_str(), bip::read_write);
        old.truncate(5);
        bip::mapped_region region(old, bip::read_write);
        std::memset(region.get_address(), 0x55, 5);
    }
    Bytes seg(name.c_str(), 32);
    EXPECT_EQ(seg.count(), 32u);
    EXPECT_EQ(seg.data()[0], 0) << "a fresh object, not the old one";
    EXPECT_TRUE(seg.memVerify());
    EXPECT_EQ(seg.lock(), 0);
    EXPECT_EQ(seg.unlock(), 0);
}

// Five setups make attaching fail with CKLIPC_SHM_OPEN_NOT_READY: no objects, data only, info
// only, an info count of 101 over a 100-byte data object, and an empty info object. Each failure
// must write exactly one trace line.
TEST(IpcSegment, AttachFailuresThrowNotReadyAndAreTraced) {
    kltest::TempDir docs;
    kltest::EnvGuard trace("KLTRACE", "");
    kltest::EnvGuard folder("XDG_DOCUMENTS_DIR", docs.path());
    enum Setup { Nothing, OnlyData, OnlyInfo, CountBeyondData, EmptyInfo };
    for (Setup setup : {Nothing, OnlyData, OnlyInfo, CountBeyondData, EmptyInfo}) {
        ShmName name("klmissing");
        auto make = [](const std::string& object, std::size_t size) {
            bip::shared_memory_object o(bip::create_only, object.c_str(), bip::read_write);
            o.truncate(bip::offset_t(size));
            return o;
        };
        std::vector<bip::shared_memory_object> objects;
        if (setup == OnlyData || setup == CountBeyondData || setup == EmptyInfo)
            objects.push_back(make(name.str(), 100 + kGuardBytes));
        if (setup == OnlyInfo || setup == CountBeyondData)
            objects.push_back(make(name.info(), sizeof(ShMemInfo)));
        if (setup == EmptyInfo) objects.push_back(make(name.info(), 0));
        // objects.back() is the info object here, since it was pushed last.
        if (setup == CountBeyondData) {
            bip::mapped_region r(objects.back(), bip::read_write);
            static_cast<ShMemInfo*>(r.get_address())->count = 101;
        }
        try {
            Bytes seg(name.c_str(), 0);
            ADD_FAILURE() << "attached in setup " << setup;
        } catch (int code) {
            EXPECT_EQ(code, CKLIPC_SHM_OPEN_NOT_READY) << "setup " << setup;
        }
        // The handles in objects keep the pre-made objects alive, so one of them must still be
        // present after the failed attach.
        if (setup != Nothing) {
            EXPECT_TRUE(kltest::shmExists(name.str()) || kltest::shmExists(name.info()))
                << "a failed attach removes nothing of the creator's";
        }
    }
    const auto traced = kltest::lines(kltest::readFile(docs.path() + "/kltrace.txt"));
    ASSERT_EQ(traced.size(), 5u);
    for (const std::string& line : traced)
        EXPECT_EQ(line.rfind("KA-OpenSharedMem(), exception CKLIPC_SHM_OPEN_NOT_READY - ", 0), 0u)
            << line;
}

// A 300-character name fails with CKLIPC_NEWALLOC_FAILURE. SIZE_MAX/4 uint64 elements cannot be
// sized and fail with CKLIPC_MEMALLOC_FAILURE. The trace file is deleted before each case, so its
// first line belongs to that case.
TEST(IpcSegment, CreationFailuresThrowTheirCodesAndLeaveNothing) {
    kltest::TempDir docs;
    kltest::EnvGuard trace("KLTRACE", "");
    kltest::EnvGuard folder("XDG_DOCUMENTS_DIR", docs.path());
    ShmName shortName("klfail");
    const std::string longName(300, 'n');  // beyond the longest object name
    const struct {
        std::string name;
        std::size_t count;
        int code;
        const char* traceLine;
    } cases[] = {
        {longName, 1, CKLIPC_NEWALLOC_FAILURE, "KA-createSharedMem(), CKLIPC_NEWALLOC_FAILURE - "},
        {shortName.str(), SIZE_MAX / 4, CKLIPC_MEMALLOC_FAILURE,
         "KA-createSharedMem(), exception - CKLIPC_MEMALLOC_FAILURE"},
    };
    for (const auto& c : cases) {
        ::unlink((docs.path() + "/kltrace.txt").c_str());
        try {
            CKLIPCSharedMem<std::uint64_t> seg(c.name.c_str(), c.count);
            ADD_FAILURE() << "created " << c.name.size() << " " << c.count;
        } catch (int code) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(kltest::readFile(docs.path() + "/kltrace.txt").rfind(c.traceLine, 0), 0u);
    }
    EXPECT_TRUE(kltest::shmObjectsContaining(shortName.str()).empty());
}

// The limit is set inside the peer process, so this test process keeps its own file size limit.
// Exit 0 is code -1000 and exit 10 is a successful creation.
TEST(IpcSegment, SizingBeyondWhatTheSystemGivesIsMemAllocAndLeavesNothing) {
    ShmName name("klsize");
    // Under a 64 KiB file size limit, one MiB cannot be reserved.
    EXPECT_EQ(kltest::run({kPeer, "create-limited", name.str(), "1048576", "65536"}), 0);
    EXPECT_EQ(kltest::run({kPeer, "create-limited", name.str(), "1000", "65536"}), 10);
    EXPECT_TRUE(kltest::shmObjectsContaining(name.str()).empty());
}

// Destroying the attached side removes both names, but the creator's mapping stays valid and shows
// the 42 written through the other view.
TEST(IpcSegment, DestroyingTheAttachedSideRemovesTheNamesButNotTheCreatorsView) {
    ShmName name("kldestroy");
    Bytes creator(name.c_str(), 8);
    {
        Bytes attached(name.c_str(), 0);
        attached.data()[3] = 42;
    }
    EXPECT_FALSE(kltest::shmExists(name.str()));
    EXPECT_FALSE(kltest::shmExists(name.info()));
    EXPECT_EQ(creator.data()[3], 42);
    EXPECT_TRUE(creator.memVerify());
}

// ---- two processes ----

TEST(IpcLock, ARecursiveHoldShutsOutAnotherProcessUntilFullyReleased) {
    // The lock counts recursive holds: the peer gets 1 until both holds are released, and a third
    // unlock returns CKLIPC_UNLOCK_FAILURE. The peer then exits 0 without releasing, so the next
    // lock() here returns 1.
    ShmName name("kllock");
    Bytes seg(name.c_str(), 4);
    const std::vector<std::string> peer = {kPeer, "trylock", name.str()};

    EXPECT_EQ(seg.lock(), 0);
    EXPECT_EQ(seg.lock(), 0) << "the holder may take it again";
    EXPECT_EQ(kltest::run(peer), 1);
    EXPECT_EQ(seg.unlock(), 0);
    EXPECT_EQ(kltest::run(peer), 1) << "still held once";
    EXPECT_EQ(seg.unlock(), 0);
    EXPECT_EQ(seg.unlock(), CKLIPC_UNLOCK_FAILURE) << "nothing left to release";
    EXPECT_EQ(kltest::run(peer), 0);
    EXPECT_EQ(seg.lock(), 1) << "the peer ended holding it";
}

struct ExchangeCase {
    const char* what;
    int width, height, depth;
    std::int32_t iccSize;
    const char* peerMode;
    const char* peerFlag;
    // recordDepth can differ from depth to put an unsupported depth into the record while the rows
    // stay valid.
    int recordDepth;  // what the record claims
    bool damageGuardFirst;
    std::uint8_t status;
    const char* message;
};

// Makes gtest print only the case description instead of the struct's bytes.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.what; }

class IpcExchange : public ::testing::TestWithParam<ExchangeCase> {};

// The plug-in's side: create and fill, start the editor, read the outcome,
// remove everything.
TEST_P(IpcExchange, RunsBetweenTwoProcesses) {
    const ExchangeCase& c = GetParam();
    // The pid, mode, depth and profile size keep the objects of different cases and runs from
    // sharing names.
    const std::string suffix = "_t" + std::to_string(::getpid()) + "_" + c.peerMode +
                               std::to_string(c.depth) + std::to_string(c.iccSize);
    ShmName paramName(kParamSegmentName + suffix, true), rgbName(kRgbSegmentName + suffix, true),
        iccName(kIccSegmentName + suffix, true);

    KlIpcGeometry g;
    std::string message;
    ASSERT_TRUE(klIpcPlanGeometry(c.width, c.height, c.depth, &g, &message)) << message;
    std::uint64_t iccCount = 0;
    ASSERT_TRUE(klIpcIccCount(c.iccSize, &iccCount, &message));

    std::uint8_t status = 0;
    {
        PluginSideExchange x(suffix);
        // Set after planning, so only the record claims recordDepth; the stride and the row
        // filling use c.depth.
        g.depth = c.recordDepth;  // what the record claims; the rows follow c.depth
        x.create(g, kInitialParams, 0);
        std::uint8_t* rows = x.rows();
        for (int y = 0; y < g.height; ++y)
            for (int px = 0; px < g.width; ++px)
                for (int ch = 0; ch < 3; ++ch) {
                    const unsigned v = kltest::sourceSample(c.depth, px, y, ch);
                    // Sample offset is y*rowBytes + (px*3 + ch)*depth, and 16-bit samples are
                    // stored low byte first.
                    std::uint8_t* at = rows + std::size_t(y) * g.rowBytes + (px * 3 + ch) * c.depth;
                    if (c.depth == 1)
                        *at = std::uint8_t(v);
                    else
                        at[0] = std::uint8_t(v), at[1] = std::uint8_t(v >> 8);
                }
        x.finishRows();
        // The damage is written after finishRows and before the peer starts, so the editor's first
        // integrity check fails.
        if (c.damageGuardFirst) rows[x.rowsCount()] = 7;

        std::vector<std::uint8_t> profile(std::size_t(c.iccSize));
        for (std::int32_t i = 0; i < c.iccSize; ++i) profile[std::size_t(i)] = kltest::profileByte(i);
        x.addProfile(profile.data(), c.iccSize, iccCount);
        {
            std::vector<std::string> args = {kPeer, c.peerMode, suffix};
            if (*c.peerFlag) args.push_back(c.peerFlag);
            const int exit = kltest::run(args);
            // A crash peer must die by SIGKILL (128 + 9 as an exit code); an editor peer exits 0
            // whatever the outcome.
            EXPECT_EQ(exit, std::string(c.peerMode) == "crash" ? 128 + SIGKILL : 0);
        }
        x.dropProfile();
        status = x.status();
        EXPECT_EQ(status, c.status);

        double params[KL_PARAM_COUNT];
        // Even a dead editor's holds (kept for good) leave the result readable.
        const bool read = x.readResult(
            [&](const std::uint8_t* result, std::int32_t rowBytes) {
                if (status != KL_OUT_OK) return true;
                for (int y = 0; y < g.height; ++y) {
                    const std::uint8_t* row = result + std::size_t(y) * rowBytes;
                    for (int px = 0; px < g.width; ++px)
                        for (int ch = 0; ch < 3; ++ch) {
                            const std::uint8_t* at = row + (px * 3 + ch) * c.depth;
                            const unsigned v = c.depth == 1 ? at[0] : unsigned(at[0] | at[1] << 8);
                            if (v != kltest::resultSample(c.depth, kltest::sourceSample(c.depth, px, y, ch)))
                                return false;
                        }
                    for (int i = g.width * 3 * c.depth; i < g.rowBytes; ++i)
                        if (row[i] != 255) return false;
                }
                for (int i = 0; i < kRgbTailBytes; ++i)
                    if (result[std::size_t(g.rowBytes) * g.height + i] != 0) return false;
                return true;
            },
            params);
        EXPECT_TRUE(read) << "the rows came back wrong";
        // After OK, the guard and the mapped parameters are checked. After an error, the message
        // is checked and the parameters must be unchanged. A pending outcome from a killed editor
        // gets neither check.
        if (status == KL_OUT_OK) {
            EXPECT_TRUE(x.pixelsIntact());
            for (int i = 0; i < KL_PARAM_COUNT; ++i)
                EXPECT_EQ(params[i], kltest::resultParam(kInitialParams[i])) << i;
        } else if (status != KL_OUT_PENDING) {
            EXPECT_EQ(x.message(), c.message);
            for (int i = 0; i < KL_PARAM_COUNT; ++i) EXPECT_EQ(params[i], kInitialParams[i]) << i;
        }
    }
    // Checked after PluginSideExchange is destroyed: nothing with this suffix remains, even after
    // the editor was killed holding both locks.
    EXPECT_TRUE(kltest::shmObjectsContaining(suffix).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IpcExchange,
    ::testing::Values(
        ExchangeCase{"8-bit with a profile", 16, 5, 1, 300, "editor", "", 1, false, KL_OUT_OK, ""},
        ExchangeCase{"16-bit rows of 48 bytes, no profile", 8, 3, 2, 0, "editor", "", 2, false,
                     KL_OUT_OK, ""},
        ExchangeCase{"unsupported depth", 4, 4, 1, 0, "editor", "", 3, false, KL_OUT_ERROR,
                     "Unsupported image type"},
        ExchangeCase{"guard damaged before the editor came", 4, 4, 1, 0, "editor", "", 1, true,
                     KL_OUT_ERROR, "IPC memory verify fail"},
        ExchangeCase{"guard damaged while processing", 4, 4, 1, 0, "editor", "--damage-guard", 1,
                     false, KL_OUT_ERROR, "IPC memory verify fail after processing"},
        ExchangeCase{"editor killed while working", 4, 4, 1, 20, "crash", "", 1, false,
                     KL_OUT_PENDING, ""}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) {
        // Keeps only the description's alphanumeric characters, because parameterized test names
        // must not contain spaces or punctuation.
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

}  // namespace

namespace {

TEST(RunNames, SuffixesAreParsedStrictly) {
    // Two fresh suffixes must differ, and a fresh suffix must parse back to this process's uid and
    // pid.
    const std::string fresh = klNewRunSuffix(), next = klNewRunSuffix();
    EXPECT_NE(fresh, next);
    KlRunSuffix parts;
    ASSERT_TRUE(klParseRunSuffix(fresh, &parts));
    EXPECT_EQ(parts.uid, ::getuid());
    EXPECT_EQ(parts.pid, ::getpid());
    EXPECT_EQ(klSegmentName(kParamSegmentName, fresh), std::string(kParamSegmentName) + fresh);
    EXPECT_EQ(klSegmentName(kParamSegmentName, ""), kParamSegmentName);
    // Refused forms include empty input, missing or extra parts, empty parts, zero, a leading
    // zero, a negative value, an overflowing number, and trailing characters or a slash.
    for (const char* bad : {"", "_1_2", "1_2_3", "_1_2_", "__2_3", "_1_0_3", "_1_2_3/x", "_1_-2_3",
                            "_01_2_3", "_1_2_99999999999999999999999", "_1_2_3 "})
        EXPECT_FALSE(klParseRunSuffix(bad, &parts)) << bad;
}

// CKLIPC_MEMALLOC_FAILURE is blamed on /dev/shm being full. CKLIPC_NEWALLOC_FAILURE reports a
// leftover name+"Info" file, and names another owner when root can chown the file to uid 12345.
// The file is removed at the end.
TEST(RunNames, CausesOfAFailedCreation) {
    EXPECT_EQ(klCreateFailureCause("__korvaneMosvel_rgb_x", CKLIPC_MEMALLOC_FAILURE),
              "no space left in /dev/shm");
    const std::string name = "__korvaneMosvel_param_cause_" + std::to_string(::getpid());
    kltest::writeFile("/dev/shm/" + name + "Info", "x");
    EXPECT_EQ(klCreateFailureCause(name, CKLIPC_NEWALLOC_FAILURE),
              "a shared-memory object is in the way: /dev/shm/" + name + "Info");
    // Only root can give an object to another user.
    if (::geteuid() == 0 && ::chown(("/dev/shm/" + name + "Info").c_str(), 12345, 12345) == 0) {
        EXPECT_EQ(klCreateFailureCause(name, CKLIPC_NEWALLOC_FAILURE),
                  "a shared-memory object of another user is in the way: /dev/shm/" + name + "Info");
    }
    ::unlink(("/dev/shm/" + name + "Info").c_str());
}

}  // namespace
