// Test photographs: an 8-bit RGB PNG from the shared test data, read with
// libpng, and the error measures the tests use.
#pragma once

#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kltest {

struct Photo {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // packed rows, 3 bytes a pixel
    explicit operator bool() const { return !rgb.empty(); }
};

inline std::string testDataPath(const std::string& name) { return std::string(KL_TESTDATA_DIR) + "/" + name; }

inline Photo loadPhoto(const std::string& name) {
    Photo p;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, testDataPath(name).c_str())) return p;
    img.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> buf(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) return p;
    p.width = int(img.width);
    p.height = int(img.height);
    p.rgb = std::move(buf);
    return p;
}

// PSNR over all samples of two equally long 8-bit buffers.
inline double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    const double mse = se / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kltest
