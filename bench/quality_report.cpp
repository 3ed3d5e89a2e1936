// Quality and speed report: each photograph is compressed with libjpeg at
// qualities 10, 20, 30 and 50 (4:2:0), run through klEnhJpegRGB with a few
// parameter sets mapped as the editor maps its sliders, and compared with
// the original. Prints a Markdown table per parameter set, then the
// automatic choice (estimated from the pixels alone) against the best fixed
// Reduce Artifacts at qualities 10 to 90, and both methods (the standard
// pipeline and the high-fidelity one, with the JPEG file and from decoded
// pixels alone) beside ffmpeg's spp filter at its best qp.
//
// usage: quality_report [PHOTO.png ...]   (default: the shared photographs)
//        quality_report --fit                sweeps Reduce Artifacts per photograph and quality
//                                            and fits the curve a - b ln(quality) to the best values
//        quality_report --presets            the presets read from standard input (the lines of
//                                            preset_values DIR) in their scenarios
//        quality_report --try NAME V0 .. V9  one scenario with the ten values given
//        quality_report --try NAME           the same for each line of ten values read
//        quality_report --methods [PHOTO.png ...]  only the methods (and Best) beside spp
//        quality_report --encoders [--variant NAME] [--best]  High fidelity (or its Best level) over
//                                            encoders' variants, beside spp
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <string>
#include <vector>

#include <jpeglib.h>
#include <omp.h>

#include "jpeg/jpegcodec.h"
#include "klImageIO.h"
#include "klautoparams.h"
#include "klenginelinked.h"
#include "klfilter.h"
#include "klimosvel40.h"
#include "quality_encoders.h"

namespace {

struct Photo {
    std::string name;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

bool loadPng(const std::string& path, Photo& p) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, p.rgb.data(), 0, nullptr)) return false;
    p.width = int(img.width);
    p.height = int(img.height);
    p.name = path.substr(path.find_last_of('/') + 1);
    return true;
}

// The standard method with the sliders mapped as every front end maps them.
int enhance(const ImageJob& job, const piParam& s) {
    return kl::klRunMethod(kl::klLinkedEngine(), kl::KlMethod::Standard, job, kl::klEngineArgs(s),
                           KlFidelitySettings{});
}

std::vector<float> luma(const std::vector<std::uint8_t>& rgb) {
    std::vector<float> y(rgb.size() / 3);
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = 0.299f * rgb[3 * i] + 0.587f * rgb[3 * i + 1] + 0.114f * rgb[3 * i + 2];
    return y;
}

double psnrFromMse(double mse) { return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse); }

double psnrRgb(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i) se += double(a[i] - b[i]) * double(a[i] - b[i]);
    return psnrFromMse(se / double(a.size()));
}

double psnrLuma(const std::vector<float>& a, const std::vector<float>& b) {
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i) se += double(a[i] - b[i]) * double(a[i] - b[i]);
    return psnrFromMse(se / double(a.size()));
}

// Mean SSIM with the usual 11 x 11 Gaussian window (sigma 1.5).
double ssim(const std::vector<float>& a, const std::vector<float>& b, int w, int h) {
    const int r = 5;
    float g[2 * r + 1];
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += g[i + r] = std::exp(-float(i * i) / (2 * 1.5f * 1.5f));
    for (float& v : g) v /= sum;
    // Separable blur of a plane into a w x h result (valid window only).
    auto blur = [&](const std::vector<float>& in) {
        std::vector<float> tmp(in.size()), out(in.size());
        for (int y = 0; y < h; ++y)
            for (int x = r; x < w - r; ++x) {
                float s = 0;
                for (int k = -r; k <= r; ++k) s += g[k + r] * in[std::size_t(y) * w + x + k];
                tmp[std::size_t(y) * w + x] = s;
            }
        for (int y = r; y < h - r; ++y)
            for (int x = r; x < w - r; ++x) {
                float s = 0;
                for (int k = -r; k <= r; ++k) s += g[k + r] * tmp[std::size_t(y + k) * w + x];
                out[std::size_t(y) * w + x] = s;
            }
        return out;
    };
    std::vector<float> aa(a.size()), bb(a.size()), ab(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        aa[i] = a[i] * a[i];
        bb[i] = b[i] * b[i];
        ab[i] = a[i] * b[i];
    }
    const auto ma = blur(a), mb = blur(b), saa = blur(aa), sbb = blur(bb), sab = blur(ab);
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    long n = 0;
    for (int y = r; y < h - r; ++y)
        for (int x = r; x < w - r; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            const double mua = ma[i], mub = mb[i];
            const double va = saa[i] - mua * mua, vb = sbb[i] - mub * mub, cov = sab[i] - mua * mub;
            total += ((2 * mua * mub + c1) * (2 * cov + c2)) / ((mua * mua + mub * mub + c1) * (va + vb + c2));
            ++n;
        }
    return total / double(n);
}

struct Scores {
    double psnrRgb = 0, psnrY = 0, ssimY = 0;
    void add(const Photo& ref, const std::vector<std::uint8_t>& img) {
        const auto ya = luma(ref.rgb), yb = luma(img);
        psnrRgb += ::psnrRgb(ref.rgb, img);
        psnrY += psnrLuma(ya, yb);
        ssimY += ssim(ya, yb, ref.width, ref.height);
    }
};

struct ParameterSet {
    const char* name;
    bool matchQuality;  // Reduce Artifacts set so the re-encode uses the input's quality
    piParam sliders;
};

// A job from one packed 8-bit RGB buffer of the photograph's size to another.
ImageJob rgbJob(const Photo& photo, const std::uint8_t* in, std::uint8_t* out) {
    ImageJob job{};
    job.pixelType = PixRGB8;
    job.srcPixels = in;
    job.srcStride = photo.width * 3;
    job.dstPixels = out;
    job.dstStride = photo.width * 3;
    job.width = photo.width;
    job.height = photo.height;
    return job;
}

std::vector<std::uint8_t> compressed(const Photo& photo, int quality) {
    std::vector<std::uint8_t> jpeg = photo.rgb, stream(photo.rgb.size() + 4096);
    kl::jpegRoundTrip(jpeg.data(), photo.width * 3, photo.width, photo.height, stream.data(), stream.size(), true,
                      kl::Subsampling::H2V2, quality);
    return jpeg;
}

// The filter's result for the sliders, or an empty buffer when the engine fails.
std::vector<std::uint8_t> filtered(const Photo& photo, const std::vector<std::uint8_t>& in, const piParam& s) {
    std::vector<std::uint8_t> out(in.size());
    if (enhance(rgbJob(photo, in.data(), out.data()), s) != 1) out.clear();
    return out;
}

double gainY(const Photo& photo, const std::vector<std::uint8_t>& in, const std::vector<std::uint8_t>& out) {
    const auto ref = luma(photo.rgb);
    return psnrLuma(ref, luma(out)) - psnrLuma(ref, luma(in));
}

// The automatic choice for decoded pixels, as the host program makes it for
// an image without the file's tables.
kl::KlAutoChoice automatic(const Photo& photo, const std::vector<std::uint8_t>& in, int* estimated) {
    kl::KlFilter filter(kl::klLinkedEngine());
    kl::KlAutoInput input;
    filter.autoInputFor(rgbJob(photo, in.data(), nullptr), &input);
    *estimated = input.quality;
    return kl::klAutoParams(input);
}

piParam slidersOf(const kl::KlAutoChoice& c) {
    piParam s = klDefaultParams();
    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i) s.p[i] = c.params[i];
    return s;
}

// Reduce Artifacts values that give every re-encode quality from 10 to 100.
double reduceForRecompressQuality(int rq) { return (100 - rq) / 90.0; }

int fit(const std::vector<Photo>& photos) {
    std::printf("\n### Best Reduce Artifacts per photograph (other values automatic), PSNR-Y gain in dB\n\n");
    std::printf("| quality | photo | best MRA | gain | MRA of the curve | gain of the curve |\n|---:|---|---:|---:|---:|---:|\n");
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (int q : {10, 15, 20, 25, 30, 40, 50, 60, 70, 75, 90}) {
        for (const Photo& photo : photos) {
            const std::vector<std::uint8_t> jpeg = compressed(photo, q);
            kl::KlAutoInput input;
            input.quality = std::min(q, 69);  // the other values as for a low quality
            piParam s = slidersOf(kl::klAutoParams(input));
            double best = -1e9, bestReduce = 0;
            for (int rq = std::max(10, q - 20); rq <= std::min(100, q + 35); ++rq) {
                s.p[0] = reduceForRecompressQuality(rq);
                const double g = gainY(photo, jpeg, filtered(photo, jpeg, s));
                if (g > best) {
                    best = g;
                    bestReduce = s.p[0];
                }
            }
            s.p[0] = kl::klAutoReduce(q);
            const double curve = gainY(photo, jpeg, filtered(photo, jpeg, s));
            std::printf("| %d | %s | %.3f | %.3f | %.2f | %.3f |\n", q, photo.name.c_str(), bestReduce, best, s.p[0],
                        curve);
            if (q <= 50) {
                const double x = std::log(double(q));
                sx += x;
                sy += bestReduce;
                sxx += x * x;
                sxy += x * bestReduce;
                ++n;
            }
        }
    }
    const double b = -(n * sxy - sx * sy) / (n * sxx - sx * sx), a = (sy + b * sx) / n;
    std::printf("\nLeast squares over qualities 10 to 50: Reduce Artifacts = %.4f - %.4f ln(quality)\n", a, b);
    return 0;
}

// The automatic choice against the best fixed Reduce Artifacts (the same
// for every photograph, other values automatic) at each quality.
void automaticReport(const std::vector<Photo>& photos) {
    std::printf("\n### Automatic choice against the best fixed Reduce Artifacts (PSNR-Y gain in dB, mean of the photographs)\n\n");
    std::printf("| quality | estimated | automatic | gain automatic | best fixed MRA | gain best fixed | difference |\n");
    std::printf("|---:|---|---|---:|---:|---:|---:|\n");
    for (int q : {10, 20, 30, 50, 75, 90}) {
        std::vector<std::vector<std::uint8_t>> jpegs;
        for (const Photo& photo : photos) jpegs.push_back(compressed(photo, q));
        double autoGain = 0;
        std::string estimates, choices;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            int estimated = 0;
            const kl::KlAutoChoice c = automatic(photos[i], jpegs[i], &estimated);
            estimates += (i ? " " : "") + std::to_string(estimated);
            char v[16];
            std::snprintf(v, sizeof v, "%.2f", c.params[0]);
            choices += (i ? " " : "") + (c.nothingToDo ? std::string("none") : std::string(v));
            // "Nothing to do" keeps the pixels: no gain, no loss.
            if (!c.nothingToDo) autoGain += gainY(photos[i], jpegs[i], filtered(photos[i], jpegs[i], slidersOf(c)));
        }
        autoGain /= double(photos.size());
        kl::KlAutoInput input;
        input.quality = std::min(q, 69);
        piParam s = slidersOf(kl::klAutoParams(input));
        double best = -1e9, bestReduce = 0;
        for (int step = 0; step <= 20; ++step) {
            s.p[0] = step * 0.05;
            double g = 0;
            for (std::size_t i = 0; i < photos.size(); ++i)
                g += gainY(photos[i], jpegs[i], filtered(photos[i], jpegs[i], s));
            g /= double(photos.size());
            if (g > best) {
                best = g;
                bestReduce = s.p[0];
            }
        }
        std::printf("| %d | %s | %s | %.3f | %.2f | %.3f | %+.3f |\n", q, estimates.c_str(), choices.c_str(), autoGain,
                    bestReduce, best, autoGain - best);
    }
}

// What a predefined preset is for: each photograph is degraded this way
// and the preset's result is scored against the clean photograph (its grey
// version for black and white). Noise is added before compression: luma
// noise alike in the three channels, chroma noise apart in each. The gains
// are those measured when the preset's values were chosen (4 shared
// photographs, PSNR-RGB / PSNR-Y in dB, SSIM-Y, result minus input), by
// trying grids of the sliders that matter with --try. Sharp Radius 0.5
// gained on every set but the scanned print, where sharpening pays.
struct Scenario {
    const char* preset;  // the preset's name in the installed set
    const char* what;
    std::vector<int> qualities;  // JPEG qualities, 4:2:0
    double blur = 0;             // Gaussian sigma before the noise (a scanner's softness)
    double lumaNoise = 0;        // sigma in 8-bit units
    double chromaNoise = 0;
    bool grey = false;
};

const Scenario kScenarios[] = {
    // q10: +0.83/+0.91/+0.0354; q20: +0.70/+0.78/+0.0158
    {"Heavy JPEG Cleanup", "heavily compressed JPEG", {10, 20}},
    // q30: +0.60/+0.78/+0.0155; q50: +0.49/+0.71/+0.0081
    {"Medium JPEG Cleanup", "medium JPEG compression", {30, 50}},
    // No harm on clean detail: q60: +0.41/+0.57/+0.0079; q80: +0.31/+0.48/+0.0045
    {"Light JPEG Touch", "light JPEG compression", {60, 80}},
    // q85: +3.45/+4.62/+0.1518; q92: +4.11/+5.39/+0.1837
    {"Noisy Phone Photo", "small-sensor noise (luma 5, chroma 5), camera JPEG", {85, 92}, 0, 5, 5},
    // q50: +1.01/+1.39/+0.0282; q70: +1.36/+1.85/+0.0359
    {"Scanned Print", "scanned print: softness 0.8, grain (luma 3, chroma 1.5)", {50, 70}, 0.8, 3, 1.5},
    // q30: +0.82/+0.82/+0.0154; q50: +0.76/+0.76/+0.0079
    {"Black and White", "black-and-white photograph", {30, 50}, 0, 0, 0, true},
};

void gaussianBlur(std::vector<std::uint8_t>& rgb, int w, int h, double sigma) {
    const int r = int(std::ceil(3 * sigma));
    std::vector<double> g(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += g[i + r] = std::exp(-i * i / (2 * sigma * sigma));
    for (double& v : g) v /= sum;
    std::vector<double> tmp(rgb.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (int k = -r; k <= r; ++k)
                    s += g[k + r] * rgb[(std::size_t(y) * w + std::clamp(x + k, 0, w - 1)) * 3 + c];
                tmp[(std::size_t(y) * w + x) * 3 + c] = s;
            }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (int k = -r; k <= r; ++k)
                    s += g[k + r] * tmp[(std::size_t(std::clamp(y + k, 0, h - 1)) * w + x) * 3 + c];
                rgb[(std::size_t(y) * w + x) * 3 + c] = std::uint8_t(std::lround(std::clamp(s, 0.0, 255.0)));
            }
}

// The clean reference of a scenario and the degraded input at quality q.
void degrade(const Photo& photo, const Scenario& sc, int q, Photo& reference,
             std::vector<std::uint8_t>& input) {
    reference = photo;
    if (sc.grey)
        for (std::size_t i = 0; i < reference.rgb.size(); i += 3) {
            const auto y = std::uint8_t(std::lround(0.299 * reference.rgb[i] + 0.587 * reference.rgb[i + 1] +
                                                    0.114 * reference.rgb[i + 2]));
            reference.rgb[i] = reference.rgb[i + 1] = reference.rgb[i + 2] = y;
        }
    input = reference.rgb;
    if (sc.blur > 0) gaussianBlur(input, photo.width, photo.height, sc.blur);
    if (sc.lumaNoise > 0 || sc.chromaNoise > 0) {
        std::mt19937 random(20261213);
        std::normal_distribution<double> luma(0, std::max(sc.lumaNoise, 1e-9));
        std::normal_distribution<double> chroma(0, std::max(sc.chromaNoise, 1e-9));
        for (std::size_t i = 0; i < input.size(); i += 3) {
            const double n = luma(random);
            for (int c = 0; c < 3; ++c)
                input[i + c] = std::uint8_t(std::lround(std::clamp(input[i + c] + n + chroma(random), 0.0, 255.0)));
        }
    }
    std::vector<std::uint8_t> stream(input.size() + 4096);
    kl::jpegRoundTrip(input.data(), photo.width * 3, photo.width, photo.height, stream.data(), stream.size(),
                      true, kl::Subsampling::H2V2, q);
}

// One table row per quality: the scores of the input and of the result.
bool scoreScenario(const std::vector<Photo>& photos, const Scenario& sc, const piParam& params) {
    std::printf("\n### %s (%s)\n\n", sc.preset, sc.what);
    std::printf("| quality | PSNR-RGB in | PSNR-RGB out | PSNR-Y in | PSNR-Y out | SSIM-Y in | SSIM-Y out | gain |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---|\n");
    for (int q : sc.qualities) {
        Scores in, out;
        for (const auto& photo : photos) {
            Photo reference;
            std::vector<std::uint8_t> input;
            degrade(photo, sc, q, reference, input);
            std::vector<std::uint8_t> result(input.size());
            const ImageJob job = rgbJob(photo, input.data(), result.data());
            const int rc = enhance(job, params);
            if (rc != 1) {
                std::fprintf(stderr, "quality_report: engine returned %d on %s\n", rc, photo.name.c_str());
                return false;
            }
            in.add(reference, input);
            out.add(reference, result);
        }
        const double n = double(photos.size());
        std::printf("| %d | %.2f | %.2f | %.2f | %.2f | %.4f | %.4f | q%d: %+.2f/%+.2f/%+.4f |\n", q,
                    in.psnrRgb / n, out.psnrRgb / n, in.psnrY / n, out.psnrY / n, in.ssimY / n,
                    out.ssimY / n, q, (out.psnrRgb - in.psnrRgb) / n, (out.psnrY - in.psnrY) / n,
                    (out.ssimY - in.ssimY) / n);
    }
    return true;
}

const Scenario* scenarioOf(const std::string& preset) {
    for (const Scenario& sc : kScenarios)
        if (preset == sc.preset) return &sc;
    return nullptr;
}

// Ten values from text; false when fewer are there.
bool readValues(const char* text, piParam* params) {
    for (double& v : params->p) {
        char* end = nullptr;
        v = std::strtod(text, &end);
        if (end == text) return false;
        text = end;
    }
    return true;
}

// --presets: the presets of standard input, one a line ("NAME<TAB>V0 .. V9",
// as preset_values prints a folder's files), each in its scenario.
// --try NAME V0..V9: the scenario NAME with the ten values given.
// --try NAME: the same for each line of ten values on standard input.
int presetReport(int argc, char** argv, const std::vector<Photo>& photos) {
    piParam params = klDefaultParams();
    char line[1024];
    if (std::strcmp(argv[1], "--try") == 0) {
        const Scenario* sc = argc == 13 || argc == 3 ? scenarioOf(argv[2]) : nullptr;
        if (!sc) {
            std::fprintf(stderr, "usage: quality_report --try PRESET_NAME [V0 ... V9]\n");
            return 2;
        }
        if (argc == 13) {
            for (int i = 0; i < kl::KL_PARAM_COUNT; ++i) params.p[i] = std::atof(argv[3 + i]);
            return scoreScenario(photos, *sc, params) ? 0 : 2;
        }
        while (std::fgets(line, sizeof line, stdin)) {
            if (!readValues(line, &params)) continue;
            std::printf("\nvalues:%s", line);
            if (!scoreScenario(photos, *sc, params)) return 2;
        }
        return 0;
    }
    std::printf("# Predefined presets: gains on the shared photographs\n");
    while (std::fgets(line, sizeof line, stdin)) {
        char* tab = std::strchr(line, '\t');
        if (!tab || !readValues(tab + 1, &params)) continue;
        const std::string name(line, tab);
        const Scenario* sc = scenarioOf(name);
        if (!sc) {
            std::fprintf(stderr, "quality_report: no scenario for the preset %s\n", name.c_str());
            return 2;
        }
        if (!scoreScenario(photos, *sc, params)) return 2;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Both methods beside ffmpeg's spp.

// A JPEG file of the photograph (libjpeg defaults: 4:2:0, accurate DCT).
bool writeJpeg(const Photo& photo, int quality, const std::string& path) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(photo.width);
    c.image_height = JDIMENSION(photo.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(photo.rgb.data()) + std::size_t(c.next_scanline) * photo.width * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
}

// The decoded pixels (packed RGB) and the coefficients of a JPEG file.
bool readJpeg(const std::string& path, const Photo& photo, std::vector<std::uint8_t>& rgb,
              KlJpegCoefficients& coefficients) {
    ImageFileRecord r{};
    if (klImageLoad(path.c_str(), &r, nullptr, nullptr) != KL_IMAGEIO_OK || r.width != photo.width ||
        r.height != photo.height || !r.pixels8) {
        klImageFree(&r);
        return false;
    }
    rgb.resize(std::size_t(photo.width) * photo.height * 3);
    for (int y = 0; y < photo.height; ++y)
        std::memcpy(rgb.data() + std::size_t(y) * photo.width * 3, r.pixels8 + std::size_t(y) * r.rowBytes,
                    std::size_t(photo.width) * 3);
    klImageFree(&r);
    coefficients = KlJpegCoefficients{};
    return klImageReadJpegCoefficients(path.c_str(), &coefficients, nullptr) == KL_IMAGEIO_OK &&
           coefficients.components == 3;
}

// The high-fidelity method with the editor's defaults for the later stages.
int fidelity(const ImageJob& job, const KlFidelitySettings& f) {
    return kl::klRunMethod(kl::klLinkedEngine(), kl::KlMethod::Fidelity, job, kl::klEngineArgs(klDefaultParams()),
                           f);
}

// Luma rounded to bytes, as spp gets it.
std::vector<std::uint8_t> lumaBytes(const std::vector<std::uint8_t>& rgb) {
    const std::vector<float> y = luma(rgb);
    std::vector<std::uint8_t> b(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) b[i] = std::uint8_t(std::lround(std::clamp(y[i], 0.0f, 255.0f)));
    return b;
}

// One ffmpeg run over a raw image (pixel format `format`, w x h) through
// `filter`, the output (in the same format) read back; its wall time, or -1.
double ffmpegRun(const std::vector<std::uint8_t>& image, const char* format, int w, int h,
                 const std::string& filter, const std::string& folder, std::vector<std::uint8_t>* output) {
    const std::string in = folder + "/in.raw", out = folder + "/out.raw";
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    const std::string cmd = std::string("ffmpeg -v error -y -threads 1 -filter_threads 1 -f rawvideo -pix_fmt ") +
                            format + " -s " + std::to_string(w) + "x" + std::to_string(h) + " -i " + in +
                            " -vf " + filter + " -f rawvideo -pix_fmt " + format + " " + out + " </dev/null";
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (output) {
        output->assign(image.size(), 0);
        FILE* f = std::fopen(out.c_str(), "rb");
        if (!f) return -1;
        const bool ok = std::fread(output->data(), 1, output->size(), f) == output->size();
        std::fclose(f);
        if (!ok) return -1;
    }
    return seconds;
}

// spp over the luma alone (a grey image, full range), so PSNR-Y and SSIM-Y
// see only the filter; empty when ffmpeg fails.
std::vector<float> sppLuma(const std::vector<std::uint8_t>& y, int w, int h, int qp, const std::string& folder) {
    std::vector<std::uint8_t> bytes;
    if (ffmpegRun(y, "gray", w, h, "spp=quality=6:qp=" + std::to_string(qp), folder, &bytes) < 0) return {};
    return std::vector<float>(bytes.begin(), bytes.end());
}

// The time spp takes on the colour image (converted to 4:2:0, all three
// planes filtered, as for a photograph): the run less the same run without it.
double sppSeconds(const std::vector<std::uint8_t>& rgb, int w, int h, int qp, const std::string& folder) {
    const double with = ffmpegRun(rgb, "rgb24", w, h, "format=yuv420p,spp=quality=6:qp=" + std::to_string(qp),
                                  folder, nullptr);
    const double without = ffmpegRun(rgb, "rgb24", w, h, "format=yuv420p", folder, nullptr);
    return with < 0 || without < 0 ? 0.0 : std::max(0.0, with - without);
}

struct Gain {
    double psnr = 0, ssim = 0;
};

void methodsReport(const std::vector<Photo>& photos) {
    char folder[] = "/tmp/kl-quality-XXXXXX";
    if (!::mkdtemp(folder)) return;
    const bool ffmpeg = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    std::printf("\n### Methods beside ffmpeg spp: mean PSNR-Y gain in dB / SSIM-Y gain over the decoded JPEG\n\n");
    if (!ffmpeg) std::printf("(ffmpeg not found: no spp figures)\n\n");
    std::printf("| quality | standard (automatic) | fidelity, file | fidelity, pixels | best, file | best, pixels "
                "| spp best qp | spp qp |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    double fidelitySeconds = 0, bestSeconds = 0, sppTotal = 0, standardSeconds = 0, megapixels = 0;
    for (int q : {10, 20, 30, 50, 75, 90}) {
        Gain standard, file, pixels, bestFile, bestPixels;
        std::vector<std::vector<std::uint8_t>> decoded;
        for (const Photo& photo : photos) {
            const std::string path = std::string(folder) + "/photo.jpg";
            std::vector<std::uint8_t> jpeg;
            KlJpegCoefficients coefficients{};
            if (!writeJpeg(photo, q, path) || !readJpeg(path, photo, jpeg, coefficients)) {
                std::fprintf(stderr, "quality_report: cannot code %s at %d\n", photo.name.c_str(), q);
                klImageFreeJpegCoefficients(&coefficients);
                return;
            }
            const std::vector<float> ref = luma(photo.rgb), in = luma(jpeg);
            const double psnrIn = psnrLuma(ref, in), ssimIn = ssim(ref, in, photo.width, photo.height);
            auto add = [&](Gain& g, const std::vector<std::uint8_t>& out) {
                const std::vector<float> y = luma(out);
                g.psnr += psnrLuma(ref, y) - psnrIn;
                g.ssim += ssim(ref, y, photo.width, photo.height) - ssimIn;
            };
            std::vector<std::uint8_t> out(jpeg.size());
            const ImageJob job = rgbJob(photo, jpeg.data(), out.data());

            int estimated = 0;
            const kl::KlAutoChoice c = automatic(photo, jpeg, &estimated);
            const auto t0 = std::chrono::steady_clock::now();
            if (c.nothingToDo || enhance(job, slidersOf(c)) != 1) out = jpeg;
            standardSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            add(standard, out);

            // As the filter core sets them up: the file's coefficients and the
            // steps estimated with them, then the pixels alone.
            const std::vector<KlJpegComponent> comps = kl::klJpegComponents(coefficients);
            const PSImage img{PixRGB8, jpeg.data(), photo.width * 3, photo.width, photo.height, 1};
            KlJpegTables tables{};
            klEstimateJpegTables(&img, comps.data(), &tables);
            KlFidelitySettings f = kl::klFidelitySettings(tables, comps.data(), float(kl::klAutoReduce(tables.quality)));
            const auto t1 = std::chrono::steady_clock::now();
            if (fidelity(job, f) != 1) out = jpeg;
            fidelitySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
            megapixels += photo.width * double(photo.height) / 1e6;
            add(file, out);
            f.level = KL_FIDELITY_BEST;
            const auto t2 = std::chrono::steady_clock::now();
            if (fidelity(job, f) != 1) out = jpeg;
            bestSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t2).count();
            add(bestFile, out);
            klImageFreeJpegCoefficients(&coefficients);

            klEstimateJpegTables(&img, nullptr, &tables);
            f = kl::klFidelitySettings(tables, nullptr, float(kl::klAutoReduce(tables.quality)));
            if (fidelity(job, f) != 1) out = jpeg;
            add(pixels, out);
            f.level = KL_FIDELITY_BEST;
            if (fidelity(job, f) != 1) out = jpeg;
            add(bestPixels, out);
            decoded.push_back(std::move(jpeg));
        }
        // spp at each qp; the best mean gain is its figure.
        Gain spp{-99, -99};
        int bestQp = 0;
        for (int qp : {1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 20, 24, 28}) {
            if (!ffmpeg) break;
            Gain g;
            bool ok = true;
            for (std::size_t i = 0; i < photos.size() && ok; ++i) {
                const Photo& photo = photos[i];
                const std::vector<float> ref = luma(photo.rgb), in = luma(decoded[i]);
                const std::vector<float> y = sppLuma(lumaBytes(decoded[i]), photo.width, photo.height, qp, folder);
                if (y.empty()) {
                    ok = false;
                    break;
                }
                g.psnr += psnrLuma(ref, y) - psnrLuma(ref, in);
                g.ssim += ssim(ref, y, photo.width, photo.height) - ssim(ref, in, photo.width, photo.height);
            }
            if (ok && g.psnr > spp.psnr) {
                spp = g;
                bestQp = qp;
            }
        }
        for (std::size_t i = 0; i < photos.size() && bestQp; ++i)
            sppTotal += sppSeconds(decoded[i], photos[i].width, photos[i].height, bestQp, folder);
        const double n = double(photos.size());
        auto cell = [n](const Gain& g) {
            char b[48];
            std::snprintf(b, sizeof b, "%+.3f / %+.4f", g.psnr / n, g.ssim / n);
            return std::string(b);
        };
        std::printf("| %d | %s | %s | %s | %s | %s | %s | %d |\n", q, cell(standard).c_str(), cell(file).c_str(),
                    cell(pixels).c_str(), cell(bestFile).c_str(), cell(bestPixels).c_str(),
                    ffmpeg && bestQp ? cell(spp).c_str() : "-", bestQp);
        std::fflush(stdout);
    }
    std::printf("\nSpeed (s/MP): fidelity %.3f, best %.3f (%d threads), standard %.3f", fidelitySeconds / megapixels,
                bestSeconds / megapixels, omp_get_max_threads(), standardSeconds / megapixels);
    if (sppTotal > 0)
        std::printf(", spp %.3f (1 thread, quality 6, 4:2:0, its best qp); fidelity/spp %.2f, best/spp %.2f",
                    sppTotal / megapixels, fidelitySeconds / sppTotal, bestSeconds / sppTotal);
    std::printf("\n");
    std::string rm = std::string("rm -rf ") + folder;
    std::system(rm.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc >= 2 && std::strcmp(argv[1], "--presets") == 0) || (argc >= 3 && std::strcmp(argv[1], "--try") == 0)) {
        // Presets are scored on the shared photographs.
        std::vector<Photo> photos;
        for (const char* n : {"kodim03.png", "kodim05.png", "kodim15.png", "kodim23.png"}) {
            Photo p;
            if (!loadPng(std::string(KL_TESTDATA_DIR) + "/" + n, p)) {
                std::fprintf(stderr, "quality_report: cannot read %s\n", n);
                return 2;
            }
            photos.push_back(std::move(p));
        }
        return presetReport(argc, argv, photos);
    }
    std::vector<std::string> paths, variants;
    bool fitOnly = false, methodsOnly = false, encodersOnly = false, tablesOnly = false;
    int level = KL_FIDELITY_DEFAULT;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--fit")
            fitOnly = true;
        else if (std::string(argv[i]) == "--methods")
            methodsOnly = true;
        else if (std::string(argv[i]) == "--encoders")
            encodersOnly = true;
        else if (std::string(argv[i]) == "--tables")
            tablesOnly = true;
        else if (std::string(argv[i]) == "--variant" && i + 1 < argc)
            variants.push_back(argv[++i]);
        else if (std::string(argv[i]) == "--best")
            level = KL_FIDELITY_BEST;
        else
            paths.push_back(argv[i]);
    }
    if (paths.empty())
        for (const char* n : {"kodim03.png", "kodim05.png", "kodim15.png", "kodim23.png"})
            paths.push_back(std::string(KL_TESTDATA_DIR) + "/" + n);
    std::vector<Photo> photos;
    for (const auto& path : paths) {
        Photo p;
        if (!loadPng(path, p)) {
            std::fprintf(stderr, "quality_report: cannot read %s\n", path.c_str());
            return 2;
        }
        photos.push_back(std::move(p));
    }
    if (fitOnly) return fit(photos);
    std::vector<klbench::ReportPhoto> reportPhotos;
    for (const Photo& p : photos) reportPhotos.push_back({p.name, p.width, p.height, &p.rgb});
    if (encodersOnly || tablesOnly) return klbench::encodersReport(reportPhotos, tablesOnly, variants, level);
    if (methodsOnly) {
        methodsReport(photos);
        return 0;
    }

    std::vector<ParameterSet> sets;
    sets.push_back({"Reduce Artifacts matched to the quality, other sliders at defaults", true, klDefaultParams()});
    piParam strong = klDefaultParams();
    strong.p[0] = 1.0;   // Reduce Artifacts
    strong.p[1] = 3.0;   // Smooth Color
    strong.p[4] = 0.5;   // Luma Noise
    strong.p[5] = 0.5;   // Color Noise
    strong.p[6] = 1.5;   // Color Edge Radius
    sets.push_back({"Strong: Reduce Artifacts 1, Smooth Color 3, Luma Noise 0.5, Color Noise 0.5, Color Edge Radius 1.5", false, strong});

    const int qualities[] = {10, 20, 30, 50};
    for (const auto& set : sets) {
        std::printf("\n### %s\n\n", set.name);
        std::printf("| quality | PSNR-RGB in | PSNR-RGB out | PSNR-Y in | PSNR-Y out | SSIM-Y in | SSIM-Y out | s/MP |\n");
        std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        for (int q : qualities) {
            Scores in, out;
            double seconds = 0, megapixels = 0;
            for (const auto& photo : photos) {
                const std::vector<std::uint8_t> jpeg = compressed(photo, q);
                std::vector<std::uint8_t> result(jpeg.size());
                const ImageJob job = rgbJob(photo, jpeg.data(), result.data());
                piParam s = set.sliders;
                if (set.matchQuality) s.p[0] = 1.0 - (q - 10) / 90.0;
                const auto t0 = std::chrono::steady_clock::now();
                const int rc = enhance(job, s);
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                megapixels += photo.width * double(photo.height) / 1e6;
                if (rc != 1) {
                    std::fprintf(stderr, "quality_report: engine returned %d on %s\n", rc, photo.name.c_str());
                    return 2;
                }
                in.add(photo, jpeg);
                out.add(photo, result);
            }
            const double n = double(photos.size());
            std::printf("| %d | %.2f | %.2f | %.2f | %.2f | %.4f | %.4f | %.3f |\n", q, in.psnrRgb / n,
                        out.psnrRgb / n, in.psnrY / n, out.psnrY / n, in.ssimY / n, out.ssimY / n,
                        seconds / megapixels);
        }
    }
    automaticReport(photos);
    methodsReport(photos);
    return klbench::encodersReport(reportPhotos, false, {});
}
