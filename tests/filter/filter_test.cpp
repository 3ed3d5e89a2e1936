// The filter core: the parameter table, the mapping to engine arguments,
// the automatic values, the method names and the engine call of each
// method, checked against the engine's exports called directly.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "klautoparams.h"
#include "klenginelinked.h"
#include "klfilter.h"
#include "klparamtable.h"

using namespace kl;

namespace {

TEST(ParamTable, RowsAreWholeAndConsistent) {
    std::set<std::string> keys, names;
    for (const KlParamSpec& p : kParamTable) {
        EXPECT_TRUE(keys.insert(p.key).second) << p.key;
        EXPECT_TRUE(names.insert(p.presetName).second) << p.presetName;
        EXPECT_LT(p.min, p.max) << p.key;
        EXPECT_TRUE(p.defaultValue >= p.min && p.defaultValue <= p.max) << p.key;
        for (const char* text : {p.label, p.toolTip, p.actionName, p.help.what, p.help.low, p.help.middle,
                                 p.help.high})
            EXPECT_TRUE(text && *text) << p.key;
        // The help text reads on after "Reduce Artifacts: ".
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(p.help.what[0]))) << p.key;
    }
    EXPECT_EQ(kParamTable[KL_MRA].section, KL_SECTION_MAIN);
    EXPECT_EQ(kParamTable[KL_MRD].section, KL_SECTION_MAIN);
    EXPECT_EQ(kParamTable[KL_MNS].section, KL_SECTION_ADVANCED);
}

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

TEST(EngineArgs, EachParameterMapsExactly) {
    for (const ArgumentCase& c : kArgumentCases) {
        piParam p = klDefaultParams();
        p.p[c.index] = c.value;
        const KlEngineArgs a = klEngineArgs(p);
        const double actual = c.floatField ? double(a.*c.floatField) : double(a.*c.intField);
        EXPECT_EQ(float(actual), float(c.expected)) << c.name;
    }
}

TEST(EngineArgs, FixedArgumentsAndDefaults) {
    const KlEngineArgs a = klEngineArgs(klDefaultParams());
    EXPECT_EQ(a.lumaShape, 0.5f);
    EXPECT_EQ(a.edgeGain, 2.0f);
    EXPECT_EQ(a.chromaShape, 0.6f);
    EXPECT_EQ(a.chromaSampling, 1);
    EXPECT_EQ(a.lumaNoise, 0.0f);
    EXPECT_EQ(a.colorGuide, 0.0f);
}

TEST(Method, Names) {
    const struct {
        const char* text;
        bool valid;
        KlMethod method;
    } cases[] = {{"standard", true, KlMethod::Standard},
                 {"fidelity", true, KlMethod::Fidelity},
                 {" Fidelity ", true, KlMethod::Fidelity},
                 {"STANDARD", true, KlMethod::Standard},
                 {"", false, KlMethod::Standard},
                 {"High fidelity", false, KlMethod::Standard}};
    for (const auto& c : cases) {
        KlMethod m = KlMethod::Standard;
        EXPECT_EQ(klParseMethod(c.text, &m), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(m, c.method) << c.text;
        KlMethod back = c.method == KlMethod::Standard ? KlMethod::Fidelity : KlMethod::Standard;
        EXPECT_TRUE(klParseMethod(klMethodName(m), &back));
        EXPECT_EQ(back, c.method);
    }
}

TEST(AutoParams, ChoiceFollowsQualitySamplingAndMethod) {
    const struct {
        int quality, samplingX, samplingY;
        bool fidelity, nothingToDo;
        double reduce, smoothColor, lumaNoise;
    } cases[] = {
        {20, 2, 2, false, false, 0.83, 2, 0.25},  // 4:2:0 below quality 50
        {20, 1, 1, false, false, 0.83, 1, 0.25},  // full chroma: no colour smoothing
        {20, 0, 0, false, false, 0.83, 2, 0.25},  // unknown sampling counts as 4:2:0
        {60, 2, 2, false, false, 0.56, 1, 0.25},
        {70, 2, 2, false, true, 0, 2, 0},  // standard: nothing improves it
        {90, 2, 2, true, false, 0.45, 1, 0},  // fidelity: any grid, no luma noise
        {0, 2, 2, true, true, 0, 2, 0},    // no grid
    };
    for (const auto& c : cases) {
        KlAutoInput in;
        in.quality = c.quality;
        in.samplingX = c.samplingX;
        in.samplingY = c.samplingY;
        in.fidelity = c.fidelity;
        const KlAutoChoice choice = klAutoParams(in);
        EXPECT_EQ(choice.nothingToDo, c.nothingToDo) << c.quality;
        EXPECT_DOUBLE_EQ(choice.params[KL_MRA], c.reduce) << c.quality;
        EXPECT_EQ(choice.params[KL_MCM], c.smoothColor) << c.quality;
        EXPECT_EQ(choice.params[KL_MNS], c.lumaNoise) << c.quality;
    }
    KlAutoInput in;
    in.quality = 20;
    in.fromTables = true;
    EXPECT_EQ(klAutoDescription(in, klAutoParams(in)),
              "estimated JPEG quality 20 (from the file's tables): Reduce Artifacts 0.83");
}

// A 64 x 48 picture of flat 8 x 8 blocks with a ramp: something every
// method changes.
struct Picture {
    static constexpr int kW = 64, kH = 48, kStride = kW * 3;
    std::vector<std::uint8_t> in = std::vector<std::uint8_t>(kStride * kH);
    Picture() {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 3; ++c)
                    in[std::size_t(y) * kStride + x * 3 + c] =
                        std::uint8_t(((x / 8) * 37 + (y / 8) * 59 + c * 71) % 200 + (x + y) % 8 * 4);
    }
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
    const KlJpegTables* e = filter.tablesFor(job);
    ASSERT_TRUE(e);
    const KlFidelitySettings f = klFidelitySettings(*e, nullptr, float(klAutoReduce(e->quality)));
    EXPECT_EQ(f.quality, e->quality > 0 ? e->quality : 0);
    EXPECT_EQ(f.tables, e);
    EXPECT_NEAR(f.strength, 1.0f, 1e-5f);

    piParam params = klDefaultParams();
    params.p[KL_MRA] = 0.4;
    ASSERT_EQ(filter.run(job, params), KL_ENH_DONE);
    std::vector<std::uint8_t> direct(pic.in.size());
    const ImageJob directJob = pic.job(direct.data());
    const KlFidelitySettings g = klFidelitySettings(*e, nullptr, 0.4f);
    ASSERT_EQ(klRunMethod(klLinkedEngine(), KlMethod::Fidelity, directJob, klEngineArgs(params), g), KL_ENH_DONE);
    EXPECT_EQ(out, direct);
}

TEST(Filter, NoGridLeavesTheRestorationOut) {
    const KlJpegTables none{};
    const KlFidelitySettings f = klFidelitySettings(none, nullptr, 0.5f);
    EXPECT_EQ(f.quality, 0);
}

// Without the high-fidelity entries the filter runs the standard method;
// an entry the engine lacks makes the call fail instead of jumping nowhere.
TEST(Filter, MissingEntries) {
    const Picture pic;
    KlEngineEntries standardOnly = klLinkedEngine();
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
    const KlRegion region{0, 0, 8, 8, out.data(), Picture::kStride};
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
        const KlFilter::RegionCall call = filter.prepareRegion(pic.job(nullptr), params);
        std::vector<std::uint8_t> part(20 * 3 * 16);
        ASSERT_EQ(call(pic.job(nullptr), KlRegion{30, 20, 20, 16, part.data(), 60}), KL_ENH_DONE);
        for (int y = 0; y < 16; ++y)
            EXPECT_EQ(std::memcmp(part.data() + y * 60, whole.data() + (20 + y) * Picture::kStride + 30 * 3, 60), 0)
                << klMethodName(m) << " row " << y;
    }
}

}  // namespace
