// The quality report over encoders: the photographs saved as JPEG in ways
// other than libjpeg's standard 4:2:0 (4:4:4, tables of other shapes, saved
// twice, cropped after decoding), restored by the automatic high-fidelity
// method from the file and from the pixels alone, beside ffmpeg's spp at its
// best qp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "klimosvel40.h"

namespace klbench {

struct ReportPhoto {
    std::string name;
    int width = 0, height = 0;
    const std::vector<std::uint8_t>* rgb = nullptr;  // packed 8-bit RGB
};

// Prints the table to standard output; "tables" prints only how well the
// estimate from the pixels finds each variant's steps and sampling. Names
// select variants (all when empty). Returns a process exit code.
int encodersReport(const std::vector<ReportPhoto>& photos, bool tablesOnly, const std::vector<std::string>& only,
                   int level = KL_FIDELITY_DEFAULT);

}  // namespace klbench
