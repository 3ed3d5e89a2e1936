// Quality and speed report: each photograph is compressed with libjpeg at
// qualities 10, 20, 30 and 50 (4:2:0), run through klEnhJpegRGB with a few
// parameter sets mapped as the editor maps its sliders, and compared with
// the original. Prints a Markdown table per parameter set, then the
// automatic choice (estimated from the pixels alone) against the best fixed
// Reduce Artifacts at qualities 10 to 90.
//
// usage: quality_report [--fit] [PHOTO.png ...]   (default: the shared photographs)
//   --fit   sweeps Reduce Artifacts per photograph and quality and prints the
//           best values and the curve a - b ln(quality) fitted to them
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "jpegcodec.h"
#include "klautoparams.h"
#include "klimosvel40.h"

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

// The ten slider values, in their fixed order.
struct Sliders {
    double v[10] = {0, 2, 1, 0.8, 0, 0, 0.5, 0.05, 1, 0};  // the editor's defaults
};

// The editor's mapping of slider values to engine arguments: the factors
// 0.1 and 0.05 are floats widened to double, the products rounded to float.
int enhance(const ImageJob& job, const Sliders& s) {
    const double* p = s.v;
    auto scaled = [](double v, float f) { return static_cast<float>(v * static_cast<double>(f)); };
    const float luma = scaled(p[4], 0.1f), colour = scaled(p[5], 0.1f);
    return klEnhJpegRGB(&job, float(p[0]), static_cast<int>(p[1] - 1.0 + 0.45), luma, 0.5f, float(p[2]),
                        float(p[3]), 2.0f, std::max(luma, colour), colour * 0.5f, colour * 0.5f, 0.6f,
                        float(p[6]), scaled(p[7], 0.05f), float(p[8]), float(p[9]));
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
    Sliders sliders;
};

std::vector<std::uint8_t> compressed(const Photo& photo, int quality) {
    std::vector<std::uint8_t> jpeg = photo.rgb, stream(photo.rgb.size() + 4096);
    kl::jpegRoundTrip(jpeg.data(), photo.width * 3, photo.width, photo.height, stream.data(), stream.size(), true,
                      kl::Subsampling::H2V2, quality);
    return jpeg;
}

// The filter's result for the sliders, or an empty buffer when the engine fails.
std::vector<std::uint8_t> filtered(const Photo& photo, const std::vector<std::uint8_t>& in, const Sliders& s) {
    std::vector<std::uint8_t> out(in.size());
    ImageJob job{};
    job.pixelType = PixRGB8;
    job.srcPixels = in.data();
    job.srcStride = photo.width * 3;
    job.dstPixels = out.data();
    job.dstStride = photo.width * 3;
    job.width = photo.width;
    job.height = photo.height;
    if (enhance(job, s) != 1) out.clear();
    return out;
}

double gainY(const Photo& photo, const std::vector<std::uint8_t>& in, const std::vector<std::uint8_t>& out) {
    const auto ref = luma(photo.rgb);
    return psnrLuma(ref, luma(out)) - psnrLuma(ref, luma(in));
}

// The automatic choice for decoded pixels, as the host program makes it for
// an image without the file's tables.
kl::KlAutoChoice automatic(const Photo& photo, const std::vector<std::uint8_t>& in, int* estimated) {
    const PSImage img{PixRGB8, const_cast<std::uint8_t*>(in.data()), photo.width * 3, photo.width, photo.height, 1};
    KlJpegEstimate e{};
    klEstimateJpeg(&img, nullptr, &e);
    *estimated = e.quality;
    kl::KlAutoInput input;
    input.quality = e.quality;
    return kl::klAutoParams(input);
}

Sliders slidersOf(const kl::KlAutoChoice& c) {
    Sliders s;
    for (int i = 0; i < 10; ++i) s.v[i] = c.params[i];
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
            Sliders s = slidersOf(kl::klAutoParams(input));
            double best = -1e9, bestReduce = 0;
            for (int rq = std::max(10, q - 20); rq <= std::min(100, q + 35); ++rq) {
                s.v[0] = reduceForRecompressQuality(rq);
                const double g = gainY(photo, jpeg, filtered(photo, jpeg, s));
                if (g > best) {
                    best = g;
                    bestReduce = s.v[0];
                }
            }
            s.v[0] = kl::klAutoReduce(q);
            const double curve = gainY(photo, jpeg, filtered(photo, jpeg, s));
            std::printf("| %d | %s | %.3f | %.3f | %.2f | %.3f |\n", q, photo.name.c_str(), bestReduce, best, s.v[0],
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
        Sliders s = slidersOf(kl::klAutoParams(input));
        double best = -1e9, bestReduce = 0;
        for (int step = 0; step <= 20; ++step) {
            s.v[0] = step * 0.05;
            double g = 0;
            for (std::size_t i = 0; i < photos.size(); ++i)
                g += gainY(photos[i], jpegs[i], filtered(photos[i], jpegs[i], s));
            g /= double(photos.size());
            if (g > best) {
                best = g;
                bestReduce = s.v[0];
            }
        }
        std::printf("| %d | %s | %s | %.3f | %.2f | %.3f | %+.3f |\n", q, estimates.c_str(), choices.c_str(), autoGain,
                    bestReduce, best, autoGain - best);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths;
    bool fitOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--fit")
            fitOnly = true;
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

    std::vector<ParameterSet> sets;
    sets.push_back({"Reduce Artifacts matched to the quality, other sliders at defaults", true, Sliders{}});
    Sliders strong;
    strong.v[0] = 1.0;   // Reduce Artifacts
    strong.v[1] = 3.0;   // Smooth Color
    strong.v[4] = 0.5;   // Luma Noise
    strong.v[5] = 0.5;   // Color Noise
    strong.v[6] = 1.5;   // Color Edge Radius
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
                std::vector<std::uint8_t> jpeg = photo.rgb, stream(photo.rgb.size() + 4096);
                kl::jpegRoundTrip(jpeg.data(), photo.width * 3, photo.width, photo.height, stream.data(),
                                  stream.size(), true, kl::Subsampling::H2V2, q);
                std::vector<std::uint8_t> result(jpeg.size());
                ImageJob job{};
                job.pixelType = PixRGB8;
                job.srcPixels = jpeg.data();
                job.srcStride = photo.width * 3;
                job.dstPixels = result.data();
                job.dstStride = photo.width * 3;
                job.width = photo.width;
                job.height = photo.height;
                Sliders s = set.sliders;
                if (set.matchQuality) s.v[0] = 1.0 - (q - 10) / 90.0;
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
    return 0;
}
