// The plug-in driven in this process through the host side of klhost, with
// the test editor behind the registry: selectors, kept blocks, memory
// negotiation, pixel requests in both coordinate forms, recorded parameters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "filter_world.h"
#include "klhostcore.h"
#include "params.h"

using namespace kltest;

namespace {

// Both paths come from preprocessor definitions, so the test runs against the built plug-in and
// test editor.
const std::string kPlugin = KL_PLUGIN_PATH;
const std::string kEditor = KL_EDITOR_DOUBLE;

// An image held by the host, with a stride of its own.
struct TestImage {
    // image.pixels points into this vector, so a copy of TestImage would still point at the
    // original's bytes.
    std::vector<std::uint8_t> bytes;
    klhost::Image image;

    TestImage(int width, int height, int depth) {
        image.width = width;
        image.height = height;
        image.depth = depth;
        // Ten spare bytes per row give the host a stride that differs from the exchange's; width
        // 16 at depth 1 gives 58 here against the exchange's 64.
        image.rowBytes = std::int64_t{width} * bpp() + 10;
        bytes.assign(std::size_t(image.rowBytes) * height, 0);
        image.pixels = bytes.data();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    set(x, y, c, patternSample(depth, x, y, c));
    }
    int bpp() const { return image.depth == 2 ? 6 : 3; }
    // Channel c sits c*depth bytes into the pixel: at depth 2, channel 2 starts at byte 4.
    std::uint8_t* at(int x, int y, int c) {
        return bytes.data() + std::int64_t{y} * image.rowBytes + std::int64_t{x} * bpp() +
               c * image.depth;
    }
    void set(int x, int y, int c, unsigned v) {
        if (image.depth == 1)
            *at(x, y, c) = std::uint8_t(v);
        else {
            const std::uint16_t s = std::uint16_t(v);
            std::memcpy(at(x, y, c), &s, 2);
        }
    }
    unsigned get(int x, int y, int c) {
        if (image.depth == 1) return *at(x, y, c);
        std::uint16_t s;
        std::memcpy(&s, at(x, y, c), 2);
        return s;
    }
    // Pixels inside r are the editor's inversion, all others the source.
    ::testing::AssertionResult invertedOnlyIn(const VRect& r) {
        // r is half-open, top/left included and bottom/right excluded; an all-zero rectangle
        // expects no pixel changed at all.
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    const bool inside = y >= r.top && y < r.bottom && x >= r.left && x < r.right;
                    const unsigned src = patternSample(image.depth, x, y, c);
                    const unsigned want = inside ? invertedSample(image.depth, src) : src;
                    if (get(x, y, c) != want)
                        return ::testing::AssertionFailure()
                               << "pixel " << x << "," << y << " channel " << c << " is "
                               << get(x, y, c) << ", expected " << want;
                }
        return ::testing::AssertionSuccess();
    }
};

std::vector<std::uint8_t> blockOf(const Params& p) {
    // The block is the raw bytes of the doubles, sizeof(double) times the count: 80 bytes for ten
    // values.
    std::vector<std::uint8_t> b(sizeof(double) * p.size());
    std::memcpy(b.data(), p.data(), b.size());
    return b;
}

Params paramsOf(const std::vector<std::uint8_t>& b) {
    // A block shorter than the full array yields all zeros rather than a partial read.
    Params p{};
    if (b.size() >= sizeof(double) * p.size())
        std::memcpy(p.data(), b.data(), sizeof(double) * p.size());
    return p;
}

// The ten recorded values, by block index.
Params recordedParams(const klhost::Descriptor& d) {
    Params p{};
    for (const klhost::DescriptorItem& item : d) {
        const klhost::ParamInfo* info = klhost::findParam(item.key);
        // Each value goes to its table position, found by pointer difference, so the recorded
        // order does not affect the result; for a repeated key the last one wins.
        p[info - klhost::kParams] = item.value;
    }
    return p;
}

DescriptorKeyID code(const char* key) { return klhost::findParam(key)->actionKey; }

class PluginRun : public ::testing::Test {
protected:
    // The editor path is registered for every test, so each run finds the test editor through the
    // App Paths key.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.load(kPlugin, &error)) << error;
        host.onWarning = [this](const char*, const char* text) { warnings.push_back(text); };
        world.registerEditor();
    }
    // Each test must leave no shared memory object with the segment prefix, so every run, even a
    // refused one, has to release its exchange.
    void TearDown() override { EXPECT_TRUE(shmObjectsContaining(kSegmentPrefix).empty()); }

    // A run without the dialog and with nothing recorded to play back.
    static klhost::RunOptions quiet() {
        klhost::RunOptions o;
        // An empty descriptor rather than none: a recorded action with no values, which decides
        // the values without showing the dialog.
        o.replay = klhost::Descriptor{};
        o.playInfo = plugInDialogDontDisplay;
        return o;
    }

    // Members are built in order, so the world's environment is in place before the host exists,
    // and the host is destroyed before the environment is undone.
    FilterWorld world{kEditor};
    klhost::PluginHost host;
    std::vector<std::string> warnings;
};

TEST_F(PluginRun, RectanglesReachTheEditorAndComeBackInBothCoordinateForms) {
    const VRect whole{0, 0, 0, 0};
    const struct {
        const char* name;
        int depth, width, height;
        VRect rect;
        bool offer32;
        // Expected exchange stride: the next multiple of 16 strictly above the pixel bytes, e.g.
        // 48 gives 64, 36 gives 48, 6 gives 16 and 120000 gives 120016.
        int rowBytes;  // of the exchange
    } cases[] = {
        {"8-bit row of exactly 48 bytes", 1, 16, 3, whole, true, 64},
        {"16-bit row of exactly 48 bytes, 16-bit coordinates", 2, 8, 3, whole, false, 64},
        {"8-bit inner rectangle", 1, 20, 9, {2, 3, 7, 15}, true, 48},
        {"16-bit inner rectangle, 16-bit coordinates", 2, 20, 9, {1, 5, 9, 6}, false, 16},
        {"wider than 16-bit coordinates reach", 1, 40000, 2, whole, true, 120016},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(world.logPath());
        TestImage img(c.width, c.height, c.depth);
        klhost::RunOptions o = quiet();
        o.rect = c.rect;
        o.offer32BitCoordinates = c.offer32;
        const klhost::RunOutcome out = host.run(img.image, o);

        ASSERT_EQ(out.result, noErr);
        EXPECT_TRUE(warnings.empty());
        // A rectangle whose right edge is 0 stands for the whole image, written as top, left,
        // bottom, right.
        const VRect r = c.rect.right > 0 ? c.rect : VRect{0, 0, c.height, c.width};
        EXPECT_TRUE(img.invertedOnlyIn(r));

        const std::vector<Fields> runs = world.editorRuns();
        ASSERT_EQ(runs.size(), 1u);
        const Fields& e = runs[0];
        EXPECT_EQ(e.at("width"), std::to_string(r.right - r.left));
        EXPECT_EQ(e.at("height"), std::to_string(r.bottom - r.top));
        EXPECT_EQ(e.at("depth"), std::to_string(c.depth));
        EXPECT_EQ(e.at("rowBytes"), std::to_string(c.rowBytes));
        // The record reaches the editor with OutStatus at 255, set by the plug-in before the
        // editor writes its outcome.
        EXPECT_EQ(e.at("status"), "255");
        EXPECT_EQ(e.at("padding"), "ok");
        EXPECT_EQ(e.at("iccSize"), "0");

        // The editor's parameters are recorded, in the order of the table.
        ASSERT_TRUE(out.recorded);
        // One item per parameter, in table order, each holding the editor's changed value.
        ASSERT_EQ(out.recorded->size(), 10u);
        const char* order[] = {"MRA", "MCM", "MSP", "MRD", "AER",
                               "AEC", "MNS", "ACB", "AST", "MAG"};
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ((*out.recorded)[i].key, code(order[i])) << i;
        EXPECT_EQ(recordedParams(*out.recorded), changed(initialParams()));
    }
}

TEST_F(PluginRun, TheEditorAsksForHugePagesAndKeepsTheUsersTunables) {
    const char* before = std::getenv("GLIBC_TUNABLES");
    // The test changes GLIBC_TUNABLES outside FilterWorld's guards, so it saves the value here and
    // restores it at the end.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    const struct {
        const char* name;
        const char* user;  // null: unset
        const char* editor;
    } cases[] = {
        {"none set", nullptr, "glibc.malloc.hugetlb=1"},
        {"the user's other tunables stay", "glibc.malloc.arena_max=2",
         "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"the user's own choice wins", "glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(world.logPath());
        if (c.user)
            ::setenv("GLIBC_TUNABLES", c.user, 1);
        else
            ::unsetenv("GLIBC_TUNABLES");
        TestImage img(4, 4, 1);
        ASSERT_EQ(host.run(img.image, quiet()).result, noErr);
        const std::vector<Fields> runs = world.editorRuns();
        ASSERT_EQ(runs.size(), 1u);
        // The editor gets the hugetlb tunable appended to the user's list, unless the user already
        // set hugetlb, which then stands unchanged.
        EXPECT_EQ(runs[0].at("tunables"), c.editor);
    }
    if (saved)
        ::setenv("GLIBC_TUNABLES", saved->c_str(), 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
}

TEST_F(PluginRun, RecordedActionsDecideParametersAndWindow) {
    using D = klhost::Descriptor;
    // A key no parameter uses, to check where reading stops.
    const DescriptorKeyID unknown = KL_FOURCC('z', 'z', 'z', '_');
    const struct {
        const char* name;
        std::optional<D> replay;
        std::int32_t playInfo;
        int showUI;
        std::map<int, double> changes;  // from the initial values
        // Only values neither kept nor recorded may give way to the editor's
        // automatic ones.
        bool initial = false;
    } cases[] = {
        {"run from the menu", std::nullopt, plugInDialogDisplay, 1, {}, true},
        {"no descriptor keeps the window whatever playInfo says",
         std::nullopt,
         plugInDialogDontDisplay,
         1,
         {},
         true},
        {"an action recorded without values still decides them", D{}, plugInDialogDisplay, 1, {}},
        {"all ten keys without the dialog",
         D{{code("MRA"), typeFloat, 0.1},
           {code("MCM"), typeFloat, 1.5},
           {code("MSP"), typeFloat, 2},
           {code("MRD"), typeFloat, 1},
           {code("MNS"), typeFloat, 0.2},
           {code("ACB"), typeFloat, 0.3},
           {code("AER"), typeFloat, 0.6},
           {code("AEC"), typeFloat, 0.07},
           {code("AST"), typeFloat, 1.2},
           {code("MAG"), typeFloat, 0.4}},
         plugInDialogDontDisplay,
         0,
         {{0, 0.1},
          {1, 1.5},
          {2, 2},
          {3, 1},
          {4, 0.2},
          {5, 0.3},
          {6, 0.6},
          {7, 0.07},
          {8, 1.2},
          {9, 0.4}}},
        {"some keys with the dialog keep the others",
         D{{code("MSP"), typeFloat, 2.5}, {code("MAG"), typeFloat, 0.5}},
         plugInDialogDisplay,
         1,
         {{2, 2.5}, {9, 0.5}}},
        {"silent play shows no window",
         D{{code("MRA"), typeFloat, 1}},
         plugInDialogSilent,
         0,
         {{0, 1}}},
        {"an unknown key ends the reading at the next key",
         D{{code("MRA"), typeFloat, 0.3}, {unknown, typeFloat, 1}, {code("MSP"), typeFloat, 2}},
         plugInDialogDontDisplay,
         0,
         {{0, 0.3}}},
        {"a value of another type ends the reading",
         D{{code("MRD"), KL_FOURCC('l', 'o', 'n', 'g'), 1.5}, {code("MRA"), typeFloat, 0.4}},
         plugInDialogDontDisplay,
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(world.logPath());
        TestImage img(4, 4, 1);
        klhost::RunOptions o;
        o.replay = c.replay;
        o.playInfo = c.playInfo;
        // No quiet() here: each case sets its own descriptor and dialog choice.
        ASSERT_EQ(host.run(img.image, o).result, noErr);

        const std::vector<Fields> runs = world.editorRuns();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].at("showUI"), std::to_string(c.showUI));
        EXPECT_EQ(runs[0].at("paramsInitial"), c.initial ? "1" : "0");
        Params want = initialParams();
        for (const auto& [index, value] : c.changes)
            want[index] = value;
        // Unchanged indexes must still hold the initial values, so a key read after the reading
        // stopped would fail here.
        EXPECT_EQ(FilterWorld::params(runs[0]), want);
    }
}

TEST_F(PluginRun, KeptBlocksSurviveOnlyARepeatWithBothHandles) {
    Params stored;
    // Midpoints of each range, so a kept block is told apart from the initial values yet stays
    // within range.
    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i)
        stored[i] = (kl::kParamTable[i].min + kl::kParamTable[i].max) / 2;
    const std::vector<std::uint8_t> globals(4, 0);
    const struct {
        const char* name;
        std::vector<std::uint8_t> parameters, globals;
        bool sendParameters;
        bool storedReachesEditor;
    } cases[] = {
        {"the parameters selector resets a kept block", blockOf(stored), globals, true, false},
        {"a repeat keeps it", blockOf(stored), globals, false, true},
        {"a repeat without the global handle resets it", blockOf(stored), {}, false, false},
        {"a block too small to be ours is replaced", std::vector<std::uint8_t>(8, 1), globals,
         false, false},
        {"a repeat with nothing kept starts from the initial values", {}, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(world.logPath());
        host.setKeptState({c.parameters, c.globals});
        TestImage img(4, 2, 2);
        // Runs from the menu: no recorded action decides the values.
        klhost::RunOptions o;
        o.sendParameters = c.sendParameters;
        const klhost::RunOutcome out = host.run(img.image, o);
        ASSERT_EQ(out.result, noErr);
        // With sendParameters the run starts with selector 1, and that alone resets a kept block.
        const std::vector<std::int16_t> selectors = c.sendParameters
                                                        ? std::vector<std::int16_t>{1, 2, 3, 5}
                                                        : std::vector<std::int16_t>{2, 3, 5};
        EXPECT_EQ(out.selectors, selectors);

        const Params sent = c.storedReachesEditor ? stored : initialParams();
        const std::vector<Fields> runs = world.editorRuns();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(FilterWorld::params(runs[0]), sent);
        // paramsInitial is 1 whenever the kept block was not used.
        EXPECT_EQ(runs[0].at("paramsInitial"), c.storedReachesEditor ? "0" : "1");
        // The host now keeps what the editor applied.
        const klhost::PluginHost::KeptState kept = host.keptState();
        // Ten doubles, 80 bytes, holding the editor's changed values whatever the block was
        // before.
        EXPECT_EQ(kept.parameters.size(), 80u);
        EXPECT_EQ(paramsOf(kept.parameters), changed(sent));
        EXPECT_EQ(kept.globals.size(), 4u);
    }
}

TEST_F(PluginRun, UnusableKeptAndRecordedValuesBecomeDefaults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Params kept;
    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i)
        kept[i] = (kl::kParamTable[i].min + kl::kParamTable[i].max) / 2;
    Params want = kept;
    // NaN, a huge value and a value below range each fall back to the table's default; the other
    // kept midpoints stay.
    kept[kl::KL_MRA] = nan;
    kept[kl::KL_MRD] = 1e30;  // "Sharp Radius" of a damaged session file
    kept[kl::KL_MCM] = -1;
    for (int i : {kl::KL_MRA, kl::KL_MRD, kl::KL_MCM, kl::KL_AST}) want[i] = kl::kParamTable[i].defaultValue;
    want[kl::KL_MAG] = 0.25;

    host.setKeptState({blockOf(kept), std::vector<std::uint8_t>(4, 0)});
    TestImage img(4, 2, 1);
    klhost::RunOptions o = quiet();
    o.sendParameters = false;
    // The recorded AST is unusable and gives way to the default; the recorded MAG of 0.25 replaces
    // the kept value.
    o.replay = klhost::Descriptor{{code("AST"), typeFloat, -1e30}, {code("MAG"), typeFloat, 0.25}};
    ASSERT_EQ(host.run(img.image, o).result, noErr);
    const std::vector<Fields> runs = world.editorRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(FilterWorld::params(runs[0]), want);
}

TEST_F(PluginRun, MemoryIsNegotiatedIn64BitsAndAHugeRectangleIsRefused) {
    // A million pixels square: its area times five needs 43 bits.
    const std::int64_t side = 1000000, area = side * side;
    const struct {
        std::int64_t offered, kept;
    } cases[] = {{std::int64_t(1) << 40, std::int64_t(1) << 40}, {std::int64_t(1) << 50, 2 * area}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        warnings.clear();
        klhost::Image huge;
        huge.width = huge.height = std::int32_t(side);
        huge.rowBytes = side * 3;
        klhost::RunOptions o = quiet();
        o.maxSpace = c.offered;
        const klhost::RunOutcome out = host.run(huge, o);
        EXPECT_EQ(out.maxSpace, c.kept);
        // Five bytes per pixel are requested: 5 * 10^12 for 10^12 pixels.
        EXPECT_EQ(out.bufferSpace, 5 * area);
        // Its pixels could not fit the exchange's 32-bit fields: refused, never wrapped.
        EXPECT_EQ(out.result, userCanceledErr);
        // A size warning comes first, then the fixed report message; the editor is never started.
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_NE(warnings[0].find("too large"), std::string::npos) << warnings[0];
        EXPECT_EQ(warnings[1], kReportMessage);
        EXPECT_TRUE(world.editorRuns().empty());
    }
}

TEST_F(PluginRun, AnImageModeOtherThanRgbEndsTheStart) {
    TestImage img(4, 4, 1);
    klhost::RunOptions o = quiet();
    // Only RGB runs: selectors 1 to 3 run, then the start ends with filterBadMode and no editor
    // run.
    o.imageMode = 1;  // greyscale
    const klhost::RunOutcome out = host.run(img.image, o);
    EXPECT_EQ(out.result, filterBadMode);
    EXPECT_EQ(out.selectors, (std::vector<std::int16_t>{1, 2, 3}));
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(world.editorRuns().empty());
    // An all-zero rectangle means no pixel may differ from the source.
    EXPECT_TRUE(img.invertedOnlyIn(VRect{0, 0, 0, 0}));
}

// The host program's names of the parameters must be the plug-in's.
TEST(PluginDescription, TerminologyMatchesTheHostsParameterTable) {
    klhost::PluginHost host;
    std::string error;
    ASSERT_TRUE(host.load(kPlugin, &error)) << error;
    const KlPluginDescription& d = *host.description();
    EXPECT_STREQ(d.name, "Korvane Mosvel 4...");
    EXPECT_STREQ(d.category, "Korvane Labs");
    // Only the two RGB modes are enabled, one bit each.
    EXPECT_EQ(d.enabledModes, (1u << RGBMode) | (1u << RGB48Mode));
    const KlTerminology& t = *d.terminology;
    // Every parameter named by the plug-in must be known to the host under the same name, with
    // float values.
    ASSERT_EQ(t.parameterCount, klhost::kParamCount);
    for (int i = 0; i < t.parameterCount; ++i) {
        const KlTermParameter& p = t.parameters[i];
        const klhost::ParamInfo* info = klhost::findParam(p.key);
        ASSERT_NE(info, nullptr) << p.name;
        EXPECT_STREQ(info->actionName, p.name);
        EXPECT_EQ(p.type, typeFloat);
    }
}

}  // namespace
