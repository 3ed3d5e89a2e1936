// The filter core: the parameter table, the mapping to engine arguments,
// the automatic values, the method names and the engine call of each
// method, checked against the engine's exports called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "klautoparams.h"
#include "klenginelinked.h"
#include "klfilter.h"
#include "klparamtable.h"
#include "klrestorationcache.h"

using namespace kl;

namespace {

// Each row of kParamTable must have a unique key and preset name, a non-empty range that holds its
// default, and all its texts filled in.
TEST(ParamTable, RowsAreWholeAndConsistent) {
    std::set<std::string> keys, names;
    for (const KlParamSpec& p : kParamTable) {
        EXPECT_TRUE(keys.insert(p.key).second) << p.key;
        EXPECT_TRUE(names.insert(p.presetName).second) << p.presetName;
        EXPECT_LT(p.min, p.max) << p.key;
        EXPECT_TRUE(p.defaultValue >= p.min && p.defaultValue <= p.max) << p.key;
        // A null or empty string here would show up as a blank label, tooltip, action or help
        // text.
        for (const char* text : {p.label, p.toolTip, p.actionName, p.help.what, p.help.low, p.help.middle,
                                 p.help.high})
            EXPECT_TRUE(text && *text) << p.key;
        // The help text reads on after "Reduce Artifacts: ".
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(p.help.what[0]))) << p.key;
    }
    // Only these three section assignments are pinned by the test.
    EXPECT_EQ(kParamTable[KL_MRA].section, KL_SECTION_MAIN);
    EXPECT_EQ(kParamTable[KL_MRD].section, KL_SECTION_MAIN);
    EXPECT_EQ(kParamTable[KL_MNS].section, KL_SECTION_ADVANCED);
}

// klSanitizeParams returns a mask with bit i set for each index it replaced. Here NaN, an
// out-of-range 2.5 and minus infinity are replaced, while 0.7 for Reduce Artifacts is kept.
TEST(ParamTable, SanitizingReplacesOnlyUnusableValues) {
    piParam block = klDefaultParams();
    block.p[KL_MRA] = 0.7;
    block.p[KL_MCM] = std::numeric_limits<double>::quiet_NaN();
    block.p[KL_AST] = 2.5;
    block.p[KL_MAG] = -std::numeric_limits<double>::infinity();
    const unsigned replaced = klSanitizeParams(block.p);
    EXPECT_EQ(replaced, (1u << KL_MCM) | (1u << KL_AST) | (1u << KL_MAG));
    EXPECT_EQ(block.p[KL_MRA], 0.7);
    EXPECT_EQ(block.p[KL_MCM], 2.0);
    EXPECT_EQ(block.p[KL_AST], 1.0);
    EXPECT_EQ(block.p[KL_MAG], 0.0);
}

// One parameter set on the defaults; one engine argument checked exactly.
struct ArgumentCase {
    const char* name;
    int index;
    double value;
    float KlEngineArgs::*floatField;
    std::int32_t KlEngineArgs::*intField;
    double expected;
};

const ArgumentCase kArgumentCases[] = {
    {"MCM 1 gives 0", KL_MCM, 1.0, nullptr, &KlEngineArgs::chromaSampling, 0},
    {"MCM 1.55 gives 0", KL_MCM, 1.55, nullptr, &KlEngineArgs::chromaSampling, 0},
    {"MCM 1.56 gives 1", KL_MCM, 1.56, nullptr, &KlEngineArgs::chromaSampling, 1},
    {"MCM 2.99 gives 2", KL_MCM, 2.99, nullptr, &KlEngineArgs::chromaSampling, 2},
    {"MCM 3 gives 2", KL_MCM, 3.0, nullptr, &KlEngineArgs::chromaSampling, 2},
    {"MCM not a number gives 0", KL_MCM, std::numeric_limits<double>::quiet_NaN(), nullptr,
     &KlEngineArgs::chromaSampling, 0},
    // 0.3 x 0.1 differs in its last bit when the factor is the double 0.1.
    {"MNS 0.3 with the single 0.1", KL_MNS, 0.3, &KlEngineArgs::lumaNoise, nullptr, double(0x1.eb852p-6f)},
    {"MNS guides when larger", KL_MNS, 0.3, &KlEngineArgs::colorGuide, nullptr, double(0x1.eb852p-6f)},
    {"ACB 0.6 guides", KL_ACB, 0.6, &KlEngineArgs::colorGuide, nullptr, double(0x1.eb852p-5f)},
    {"ACB 0.6 halved A", KL_ACB, 0.6, &KlEngineArgs::chromaNoiseA, nullptr, double(0x1.eb852p-6f)},
    {"ACB 0.6 halved B", KL_ACB, 0.6, &KlEngineArgs::chromaNoiseB, nullptr, double(0x1.eb852p-6f)},
    {"AEC 0.3 with the single 0.05", KL_AEC, 0.3, &KlEngineArgs::edgeThreshold, nullptr, double(0x1.eb852p-7f)},
    {"AEC default", KL_AEC, 0.05, &KlEngineArgs::edgeThreshold, nullptr, double(float(0.05 * double(0.05f)))},
    {"MRA", KL_MRA, 0.7, &KlEngineArgs::reduce, nullptr, double(0.7f)},
    {"MSP", KL_MSP, 3.5, &KlEngineArgs::sharpen, nullptr, 3.5},
    {"MRD", KL_MRD, 1.2, &KlEngineArgs::sharpRadius, nullptr, double(1.2f)},
    {"AER", KL_AER, 2.5, &KlEngineArgs::edgeRadius, nullptr, 2.5},
    {"AST", KL_AST, 1.25, &KlEngineArgs::saturation, nullptr, 1.25},
    {"MAG", KL_MAG, 0.4, &KlEngineArgs::grain, nullptr, double(0.4f)},
};

// Each case changes one parameter on top of the defaults, so any other argument that moves does
// not affect the field under test.
TEST(EngineArgs, EachParameterMapsExactly) {
    for (const ArgumentCase& c : kArgumentCases) {
        piParam p = klDefaultParams();
        p.p[c.index] = c.value;
        const KlEngineArgs a = klEngineArgs(p);
        // Int fields are widened to double, so both kinds share one float comparison.
        const double actual = c.floatField ? double(a.*c.floatField) : double(a.*c.intField);
        // Comparing in float matches the single-precision expectations exactly. A factor applied
        // in double would differ in the last bit and fail.
        EXPECT_EQ(float(actual), float(c.expected)) << c.name;
    }
}

// The arguments no parameter controls, plus the results of the default parameters.
TEST(EngineArgs, FixedArgumentsAndDefaults) {
    const KlEngineArgs a = klEngineArgs(klDefaultParams());
    EXPECT_EQ(a.lumaShape, 0.5f);
    EXPECT_EQ(a.edgeGain, 2.0f);
    EXPECT_EQ(a.chromaShape, 0.6f);
    EXPECT_EQ(a.chromaSampling, 1);
    EXPECT_EQ(a.lumaNoise, 0.0f);
    EXPECT_EQ(a.colorGuide, 0.0f);
}

// The accepted cases show that parsing ignores surrounding spaces and case. An empty text or a
// name with extra words must fail.
TEST(Method, Names) {
    const struct {
        const char* text;
        bool valid;
        KlMethod method;
    } cases[] = {{"standard", true, KlMethod::Standard},
                 {"fidelity", true, KlMethod::Fidelity},
                 {" Fidelity ", true, KlMethod::Fidelity},
                 {"STANDARD", true, KlMethod::Standard},
                 {"Best", true, KlMethod::Best},
                 {"", false, KlMethod::Standard},
                 {"High fidelity", false, KlMethod::Standard}};
    for (const auto& c : cases) {
        KlMethod m = KlMethod::Standard;
        EXPECT_EQ(klParseMethod(c.text, &m), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(m, c.method) << c.text;
        // back starts at a different method, so a round trip that changed nothing could not pass.
        KlMethod back = c.method == KlMethod::Standard ? KlMethod::Fidelity : KlMethod::Standard;
        EXPECT_TRUE(klParseMethod(klMethodName(m), &back));
        EXPECT_EQ(back, c.method);
    }
}

// The automatic values at the edges of their rules: the standard method
// gives up from quality 70, Smooth Color 2 stops at 50 and never applies to
// full-resolution chroma, and Reduce Artifacts is held at 1 below about 10.
TEST(AutoParams, ChoiceFollowsQualitySamplingAndMethod) {
    // smoothColor is the MCM value. In every row it is 2 below quality 50 unless sampling is 1x1,
    // and 1 at 50 and above, except that nothingToDo rows keep 2. lumaNoise is 0.25 only for the
    // standard method while it has work. Reduce Artifacts follows a curve clamped at 1: quality 9
    // would give 1.03 and is held at 1.00, while 11 gives 0.98. The standard method gives up at 70
    // and fidelity does not, and quality 0 means no block grid.
    const struct {
        int quality;
        bool fromTables;
        int samplingX, samplingY;
        bool fidelity;
        bool nothingToDo;
        double reduce, smoothColor, lumaNoise;
        const char* description;
    } cases[] = {
        {1, true, 2, 2, false, false, 1.0, 2, 0.25,
         "estimated JPEG quality 1 (from the file's tables): Reduce Artifacts 1.00"},
        {9, true, 2, 2, false, false, 1.0, 2, 0.25,  // 1.03 on the curve
         "estimated JPEG quality 9 (from the file's tables): Reduce Artifacts 1.00"},
        {11, true, 2, 2, false, false, 0.98, 2, 0.25,
         "estimated JPEG quality 11 (from the file's tables): Reduce Artifacts 0.98"},
        {20, false, 0, 0, false, false, 0.83, 2, 0.25,  // unknown sampling counts as 4:2:0
         "estimated JPEG quality 20 (from the pixels): Reduce Artifacts 0.83"},
        {20, true, 2, 1, false, false, 0.83, 2, 0.25,
         "estimated JPEG quality 20 (from the file's tables): Reduce Artifacts 0.83"},
        {20, true, 1, 2, false, false, 0.83, 2, 0.25,
         "estimated JPEG quality 20 (from the file's tables): Reduce Artifacts 0.83"},
        {20, true, 1, 1, false, false, 0.83, 1, 0.25,  // 4:4:4: no colour smoothing
         "estimated JPEG quality 20 (from the file's tables): Reduce Artifacts 0.83"},
        {49, true, 2, 2, false, false, 0.61, 2, 0.25,
         "estimated JPEG quality 49 (from the file's tables): Reduce Artifacts 0.61"},
        {49, true, 1, 1, false, false, 0.61, 1, 0.25,
         "estimated JPEG quality 49 (from the file's tables): Reduce Artifacts 0.61"},
        {50, true, 2, 2, false, false, 0.60, 1, 0.25,
         "estimated JPEG quality 50 (from the file's tables): Reduce Artifacts 0.60"},
        {49, true, 2, 2, true, false, 0.61, 2, 0,
         "estimated JPEG quality 49 (from the file's tables): Reduce Artifacts 0.61"},
        {50, false, 2, 2, true, false, 0.60, 1, 0,
         "estimated JPEG quality 50 (from the pixels): Reduce Artifacts 0.60"},
        {69, true, 2, 2, false, false, 0.52, 1, 0.25,
         "estimated JPEG quality 69 (from the file's tables): Reduce Artifacts 0.52"},
        {70, true, 2, 2, false, true, 0, 2, 0, "no JPEG artifacts found (estimated quality 70)"},
        {70, true, 2, 2, true, false, 0.52, 1, 0,
         "estimated JPEG quality 70 (from the file's tables): Reduce Artifacts 0.52"},
        {100, true, 1, 1, true, false, 0.43, 1, 0,
         "estimated JPEG quality 100 (from the file's tables): Reduce Artifacts 0.43"},
        {0, false, 2, 2, true, true, 0, 2, 0, "no JPEG artifacts found (no JPEG block grid)"},
        {0, false, 2, 2, false, true, 0, 2, 0, "no JPEG artifacts found (no JPEG block grid)"},
    };
    for (const auto& c : cases) {
        KlAutoInput in;
        in.quality = c.quality;
        in.fromTables = c.fromTables;
        in.samplingX = c.samplingX;
        in.samplingY = c.samplingY;
        in.fidelity = c.fidelity;
        SCOPED_TRACE(testing::Message() << "quality " << c.quality << ", sampling " << c.samplingX << "x"
                                        << c.samplingY << (c.fidelity ? ", fidelity" : ", standard"));
        // klAutoParams makes the choice, and klAutoDescription words it from the same input.
        const KlAutoChoice choice = klAutoParams(in);
        EXPECT_EQ(choice.nothingToDo, c.nothingToDo);
        EXPECT_DOUBLE_EQ(choice.params[KL_MRA], c.reduce);
        EXPECT_EQ(choice.params[KL_MCM], c.smoothColor);
        EXPECT_EQ(choice.params[KL_MNS], c.lumaNoise);
        // The values the estimate does not decide keep their defaults.
        EXPECT_EQ(choice.params[KL_MSP], 1.0);
        EXPECT_EQ(choice.params[KL_MRD], 0.8);
        EXPECT_EQ(choice.params[KL_ACB], 0.0);
        EXPECT_EQ(choice.params[KL_AER], 0.5);
        EXPECT_EQ(choice.params[KL_AEC], 0.05);
        EXPECT_EQ(choice.params[KL_AST], 1.0);
        EXPECT_EQ(choice.params[KL_MAG], 0.0);
        // The description says "from the file's tables" or "from the pixels" according to
        // fromTables, and prints Reduce Artifacts to two decimals.
        EXPECT_EQ(klAutoDescription(in, choice), c.description);
    }
    // Steps unlike the standard table, or an earlier harsher save, change
    // the words and not the values.
    const struct {
        bool standardTable, twice, fromTables;
        const char* description;
    } shapes[] = {
        {false, false, true, "estimated quantisation like JPEG quality 30 (from the file's tables): Reduce Artifacts 0.73"},
        {true, true, true,
         "saved twice, first like JPEG quality 30 (from the pixels under the file's tables): Reduce Artifacts 0.73"},
        {true, true, false, "saved twice, first like JPEG quality 30 (from the pixels): Reduce Artifacts 0.73"},
    };
    // The reference choice at quality 30. The loop below changes only the flags that affect the
    // wording.
    KlAutoInput plain;
    plain.quality = 30;
    plain.samplingX = plain.samplingY = 2;
    const KlAutoChoice expected = klAutoParams(plain);
    for (const auto& s : shapes) {
        KlAutoInput in = plain;
        in.standardTable = s.standardTable;
        in.twice = s.twice;
        in.fromTables = s.fromTables;
        const KlAutoChoice choice = klAutoParams(in);
        EXPECT_FALSE(choice.nothingToDo);
        // All parameters are compared, not just the three the estimate sets.
        for (int i = 0; i < KL_PARAM_COUNT; ++i) EXPECT_EQ(choice.params[i], expected.params[i]) << i;
        EXPECT_EQ(klAutoDescription(in, choice), s.description);
    }
}

// The cases show a name matched against key, action name or label, ignoring case, with spaces,
// underscores and hyphens treated alike. A label is found as the table spells it. Prefixes,
// extensions and the empty string give -1.
TEST(ParamTable, NamesFoundByKeyActionNameOrLabel) {
    const struct {
        const char* name;
        int index;
    } cases[] = {
        {"MRA", KL_MRA},           {"mra", KL_MRA},         {"reduce_artifacts", KL_MRA},
        {"Sharp-Radius", KL_MRD},  {"clr edge radius", KL_AER}, {"Color_Edge_Radius", KL_AER},
        {"Edge Treshold", KL_AEC}, {"edge_threshold", KL_AEC},  {"add grain", KL_MAG},
        {"", -1},                  {"MR", -1},              {"MRAX", -1},
        {"Reduce Artifact", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(klFindParam(c.name), c.index) << c.name;
}

// NaN in a given array marks that value as not given.
TEST(AutoParams, RunValuesPutTheGivenOnesOverTheChoiceOrTheDefaults) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    double nothing[KL_PARAM_COUNT], sharpen[KL_PARAM_COUNT];
    std::fill(nothing, nothing + KL_PARAM_COUNT, none);
    std::fill(sharpen, sharpen + KL_PARAM_COUNT, none);
    sharpen[KL_MSP] = 1.5;
    KlAutoInput in;
    in.quality = 20;
    in.samplingX = in.samplingY = 2;
    const KlAutoChoice improves = klAutoParams(in);
    in.quality = 90;
    // At quality 90 the standard method finds nothing to do, so this choice has nothingToDo set.
    const KlAutoChoice highQuality = klAutoParams(in);  // standard: improves nothing
    const piParam defaults = klDefaultParams();

    const struct {
        const char* name;
        const KlAutoChoice* choice;
        const double* given;
        bool run;
        const double* base;  // the values other than the given ones
    } cases[] = {
        {"the choice alone", &improves, nothing, true, improves.params},
        {"the choice with a given value", &improves, sharpen, true, improves.params},
        {"nothing to improve, nothing given", &highQuality, nothing, false, defaults.p},
        {"nothing to improve, a value given", &highQuality, sharpen, true, defaults.p},
        {"no choice made", nullptr, nothing, true, defaults.p},
        {"no choice, a value given", nullptr, sharpen, true, defaults.p},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        piParam out;
        // klRunParams returns false only when the choice had nothing to do and nothing was given.
        // The base values come from the choice, unless the choice is null or had nothing to do;
        // then they are the defaults. Given values always override.
        EXPECT_EQ(klRunParams(c.choice, c.given, &out), c.run);
        for (int i = 0; i < KL_PARAM_COUNT; ++i)
            EXPECT_EQ(out.p[i], std::isnan(c.given[i]) ? c.base[i] : c.given[i]) << kParamTable[i].key;
    }
}

// A 64 x 48 picture of flat 8 x 8 blocks with a ramp: something every
// method changes.
struct Picture {
    // Three bytes per pixel with no row padding, so the stride is 192 bytes.
    static constexpr int kW = 64, kH = 48, kStride = kW * 3;
    std::vector<std::uint8_t> in = std::vector<std::uint8_t>(kStride * kH);
    Picture() {
        // Each 8x8 block gets its own level per channel, at most 199, plus a diagonal ramp of 0 to
        // 28. Every sample therefore stays at or below 227 and fits a byte.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 3; ++c)
                    in[std::size_t(y) * kStride + x * 3 + c] =
                        std::uint8_t(((x / 8) * 37 + (y / 8) * 59 + c * 71) % 200 + (x + y) % 8 * 4);
    }
    // Every other field of the job is zero. Passing nullptr as out gives a job for region calls,
    // which write into the region's own buffer.
    ImageJob job(std::uint8_t* out) const {
        ImageJob j{};
        j.pixelType = PixRGB8;
        j.srcPixels = in.data();
        j.srcStride = kStride;
        j.dstPixels = out;
        j.dstStride = kStride;
        j.width = kW;
        j.height = kH;
        return j;
    }
};

// Proves the filter adds nothing to the standard engine call. Its bytes must equal a direct
// klEnhJpegRGB call with klEngineArgs, and must differ from the input.
TEST(Filter, StandardRunIsTheEngineCallWithTheMappedArguments) {
    const Picture pic;
    piParam params = klDefaultParams();
    params.p[KL_MRA] = 0.7;
    params.p[KL_MNS] = 0.3;
    std::vector<std::uint8_t> viaFilter(pic.in.size()), direct(pic.in.size());
    KlFilter filter(klLinkedEngine());
    filter.method = KlMethod::Standard;
    ASSERT_EQ(filter.run(pic.job(viaFilter.data()), params), KL_ENH_DONE);
    const KlEngineArgs a = klEngineArgs(params);
    const ImageJob job = pic.job(direct.data());
    // Parameter order of the engine export. Nearly all the arguments are float, so a swapped pair
    // would still compile and only this byte comparison would catch it.
    ASSERT_EQ(klEnhJpegRGB(&job, a.reduce, a.chromaSampling, a.lumaNoise, a.lumaShape, a.sharpen, a.sharpRadius,
                           a.edgeGain, a.colorGuide, a.chromaNoiseA, a.chromaNoiseB, a.chromaShape, a.edgeRadius,
                           a.edgeThreshold, a.saturation, a.grain),
              KL_ENH_DONE);
    EXPECT_EQ(viaFilter, direct);
    EXPECT_NE(viaFilter, pic.in);
}

// The high-fidelity run restores with the settings of the image's estimate;
// Reduce Artifacts at its automatic value keeps the strength at 1.
TEST(Filter, FidelityRunUsesTheImagesEstimate) {
    const Picture pic;
    KlFilter filter(klLinkedEngine());
    std::vector<std::uint8_t> out(pic.in.size());
    const ImageJob job = pic.job(out.data());
    // tablesFor gives the JPEG estimate the filter uses for this image; the test requires one even
    // for this synthetic picture.
    const KlJpegTables* e = filter.tablesFor(job);
    ASSERT_TRUE(e);
    // At klAutoReduce of the estimated quality, the strength comes out at 1 within 1e-5.
    const KlFidelitySettings f = klFidelitySettings(*e, nullptr, float(klAutoReduce(e->quality)));
    // A quality at or below 0 is stored as 0.
    EXPECT_EQ(f.quality, e->quality > 0 ? e->quality : 0);
    EXPECT_EQ(f.tables, e);
    EXPECT_NEAR(f.strength, 1.0f, 1e-5f);

    piParam params = klDefaultParams();
    params.p[KL_MRA] = 0.4;
    // filter.method keeps its initial value here. Equality with the direct high-fidelity call
    // below shows that value to be Fidelity.
    ASSERT_EQ(filter.run(job, params), KL_ENH_DONE);
    std::vector<std::uint8_t> direct(pic.in.size());
    const ImageJob directJob = pic.job(direct.data());
    // The direct run builds the settings from Reduce Artifacts 0.4 and calls klRunMethod. Equal
    // bytes prove the filter takes the same path.
    const KlFidelitySettings g = klFidelitySettings(*e, nullptr, 0.4f);
    ASSERT_EQ(klRunMethod(klLinkedEngine(), KlMethod::Fidelity, directJob, klEngineArgs(params), g), KL_ENH_DONE);
    EXPECT_EQ(out, direct);
}

TEST(Filter, NoGridLeavesTheRestorationOut) {
    const KlJpegTables none{};
    // With no grid in the estimate, the settings carry quality 0.
    const KlFidelitySettings f = klFidelitySettings(none, nullptr, 0.5f);
    EXPECT_EQ(f.quality, 0);
}

// Without the high-fidelity entries the filter runs the standard method;
// an entry the engine lacks makes the call fail instead of jumping nowhere.
TEST(Filter, MissingEntries) {
    const Picture pic;
    KlEngineEntries standardOnly = klLinkedEngine();
    // With both high-fidelity entries cleared, a filter set to Fidelity must give the standard
    // method's bytes.
    standardOnly.enhanceFidelity = nullptr;
    standardOnly.enhanceFidelityRegion = nullptr;
    KlFilter filter(standardOnly);
    filter.method = KlMethod::Fidelity;
    std::vector<std::uint8_t> viaFilter(pic.in.size()), standard(pic.in.size());
    const piParam params = klDefaultParams();
    ASSERT_EQ(filter.run(pic.job(viaFilter.data()), params), KL_ENH_DONE);
    KlFilter plain(klLinkedEngine());
    plain.method = KlMethod::Standard;
    ASSERT_EQ(plain.run(pic.job(standard.data()), params), KL_ENH_DONE);
    EXPECT_EQ(viaFilter, standard);

    std::vector<std::uint8_t> out(pic.in.size());
    // An 8x8 region at the origin, written into out with the picture's stride.
    const KlRegion region{0, 0, 8, 8, out.data(), Picture::kStride};
    // The region entry is null, so klRunMethod must report KL_ENH_SETUP_FAILED rather than call
    // through a null pointer.
    EXPECT_EQ(klRunMethod(standardOnly, KlMethod::Fidelity, pic.job(nullptr), klEngineArgs(params),
                          KlFidelitySettings{}, &region),
              KL_ENH_SETUP_FAILED);
}

// A region call writes what the whole image's call writes there.
TEST(Filter, RegionCallMatchesTheWholeImage) {
    const Picture pic;
    for (KlMethod m : {KlMethod::Standard, KlMethod::Fidelity}) {
        KlFilter filter(klLinkedEngine());
        filter.method = m;
        piParam params = klDefaultParams();
        params.p[KL_MRA] = 0.6;
        std::vector<std::uint8_t> whole(pic.in.size());
        ASSERT_EQ(filter.run(pic.job(whole.data()), params), KL_ENH_DONE);
        // prepareRegion returns a callable that is then invoked once per region. The job passed to
        // it has no destination, because each region brings its own pixels.
        const KlFilter::RegionCall call = filter.prepareRegion(pic.job(nullptr), params);
        // 20 pixels by 16 rows at 3 bytes: each row is 60 bytes, which is also the region's
        // stride.
        std::vector<std::uint8_t> part(20 * 3 * 16);
        ASSERT_EQ(call(pic.job(nullptr), KlRegion{30, 20, 20, 16, part.data(), 60}), KL_ENH_DONE);
        // Row y of the part is compared with row 20 + y of the whole image, starting at byte 30 *
        // 3 = 90.
        for (int y = 0; y < 16; ++y)
            EXPECT_EQ(std::memcmp(part.data() + y * 60, whole.data() + (20 + y) * Picture::kStride + 30 * 3, 60), 0)
                << klMethodName(m) << " row " << y;
    }
}

// The kept restoration after a randomised sequence of parameter changes and
// regions (fixed seed): every call gives the pixels of the call without a
// cache, in both methods and depths. A later parameter alone reuses the
// restoration; Reduce Artifacts, the method, the image and a region beyond
// the kept one keep a new one.
TEST(Filter, KeptRestorationGivesTheUncachedPixels) {
    constexpr int kW = 280, kH = 200;
    // The whole image, a middle region, and a region inside the middle one. Pixels and stride are
    // filled in on each call.
    const KlRegion parts[] = {{0, 0, kW, kH, nullptr, 0}, {40, 30, 180, 110, nullptr, 0}, {90, 60, 60, 40, nullptr, 0}};
    // The high-fidelity settings for Reduce Artifacts: the standard tables
    // of quality 30 at a strength around 1.
    const auto fidelityFor = [](const piParam& p) {
        // Quality 30 is fixed and the strength is 4^(MRA - 0.5): MRA 0.5 gives 1, 0.6 about 1.15,
        // and 1.0 gives 2.
        return KlFidelitySettings{30, 0, 0, 2, float(std::pow(4.0, p.p[KL_MRA] - 0.5)), nullptr, nullptr,
                                  KL_FIDELITY_DEFAULT};
    };
    for (const int pixelType : {PixRGB8, PixRGB16})
        for (const KlMethod method : {KlMethod::Standard, KlMethod::Fidelity}) {
            SCOPED_TRACE(std::string(klMethodName(method)) + (pixelType == PixRGB8 ? " 8" : " 16") + " bits");
            const int bpp = pixelType == PixRGB8 ? 3 : 6, stride = kW * bpp;
            // other will be src with one bit flipped, so it counts as a different image.
            std::vector<std::uint8_t> src(std::size_t(stride) * kH), other;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW * 3; ++x) {
                    // x runs over samples, not pixels, so x / 24 is the 8-pixel block and x % 3
                    // the channel.
                    const int v = ((x / 24) * 37 + (y / 8) * 59 + (x % 3) * 71) % 200 + (x / 3 + y) % 8 * 4;
                    // 16-bit samples are v * 128 + x % 97. The largest is 227 * 128 + 96 = 29152,
                    // well inside 16 bits.
                    if (pixelType == PixRGB8)
                        src[std::size_t(y) * stride + x] = std::uint8_t(v);
                    else
                        reinterpret_cast<std::uint16_t*>(src.data() + std::size_t(y) * stride)[x] =
                            std::uint16_t(v * 128 + x % 97);
                }
            other = src;
            other[5] ^= 0x10;
            ImageJob job{};
            job.pixelType = pixelType;
            job.srcPixels = src.data();
            job.srcStride = stride;
            job.width = kW;
            job.height = kH;
            // A budget of 2^30 bytes, far above one restoration of this 280x200 image, even at 6
            // bytes per pixel.
            KlRestorationCache cache(klLinkedEngine(), std::int64_t(1) << 30);
            std::vector<std::uint8_t> cached(src.size()), uncached(src.size());
            piParam params = klDefaultParams();
            params.p[KL_MRA] = 0.6;
            KlRegion region = parts[0];
            // One call both ways; true when the cached one reused a restoration.
            const auto step = [&](const char* what) {
                SCOPED_TRACE(what);
                // reused() is a running count. Comparing it before and after shows whether this
                // call reused a restoration.
                const int reusedBefore = cache.reused();
                const KlEngineArgs a = klEngineArgs(params);
                const KlFidelitySettings f = fidelityFor(params);
                KlRegion r = region;
                // Both runs write the region's rows at the start of their buffers with the full
                // stride. The comparison below covers rows 0 to height - 1 and the first width *
                // bpp bytes of each.
                r.stride = stride;
                r.pixels = cached.data();
                EXPECT_EQ(cache.run(method, job, a, f, r), KL_ENH_DONE);
                r.pixels = uncached.data();
                EXPECT_EQ(klRunMethod(klLinkedEngine(), method, job, a, f, &r), KL_ENH_DONE);
                for (int y = 0; y < r.height; ++y)
                    EXPECT_EQ(std::memcmp(cached.data() + std::size_t(y) * stride,
                                          uncached.data() + std::size_t(y) * stride, std::size_t(r.width) * bpp),
                              0)
                        << "row " << y;
                return cache.reused() > reusedBefore;
            };

            // A fixed seed makes any failure repeat on the next run.
            std::mt19937 rng(20240611);
            for (int i = 0; i < 20; ++i) {
                const int index = int(rng() % KL_PARAM_COUNT);
                const KlParamSpec& row = kParamTable[index];
                // Picks a value in min..max in steps of a thousandth of the range, so every pick
                // is valid for the row.
                params.p[index] = row.min + (row.max - row.min) * double(rng() % 1001) / 1000.0;
                // One step in four also switches to a random region.
                if (rng() % 4 == 0) region = parts[rng() % 3];
                step(row.key);
            }
            // At least one of the twenty random steps must have reused a restoration.
            EXPECT_GT(cache.reused(), 0);

            // What each change does to the kept restoration.
            region = parts[1];
            // Not checked, because reuse here depends on the random steps before. It leaves the
            // middle region kept for the next checks.
            step("a region kept anew");
            // Saturation moves away from its current value. A change of this parameter alone must
            // still reuse the restoration.
            params.p[KL_AST] = params.p[KL_AST] > 1.5 ? 1.2 : 1.7;
            EXPECT_TRUE(step("Saturation"));
            region = parts[2];
            // A region inside the kept one reuses it.
            EXPECT_TRUE(step("a region inside"));
            params.p[KL_MAG] = 0.0;
            params.p[KL_MNS] = params.p[KL_ACB] = 0.0;
            region = parts[1];
            // Grain and both noise values at zero, back on the kept region, still reuse it.
            EXPECT_TRUE(step("no grain and no noise"));
            params.p[KL_MRA] = params.p[KL_MRA] > 0.5 ? 0.3 : 0.8;
            // A new Reduce Artifacts value needs a new restoration.
            EXPECT_FALSE(step("Reduce Artifacts"));
            region = parts[0];
            // The whole image lies beyond the kept middle region, so a new restoration is made,
            // and the next identical step reuses it.
            EXPECT_FALSE(step("a region beyond"));
            EXPECT_TRUE(step("the same region"));
            job.srcPixels = other.data();
            // A different source buffer is another image, even though only one bit differs.
            EXPECT_FALSE(step("another image"));
            EXPECT_GT(cache.bytes(), 0);
            // The other method's restoration is another one.
            const KlEngineArgs a = klEngineArgs(params);
            KlRegion r = region;
            r.stride = stride;
            r.pixels = cached.data();
            // kept() counts the restorations held. Running the other method must add one rather
            // than replace the current one.
            const int kept = cache.kept();
            EXPECT_EQ(cache.run(method == KlMethod::Standard ? KlMethod::Fidelity : KlMethod::Standard, job, a,
                                fidelityFor(params), r),
                      KL_ENH_DONE);
            EXPECT_EQ(cache.kept(), kept + 1);
            // drop empties the cache, so bytes() is 0 and the next step cannot reuse anything.
            cache.drop();
            EXPECT_EQ(cache.bytes(), 0);
            EXPECT_FALSE(step("after a drop"));
        }
}

}  // namespace
