// The environment variables a host tells the editor about one run in.
#pragma once

namespace kl {

// The method: "standard", "fidelity" or "best".
inline constexpr char kMethodVariable[] = "KLMOSVEL4_METHOD";
// The JPEG file the host decoded the pixels from, unchanged: the editor then
// restores from its coefficients (after checking that its pixels are the
// host's).
inline constexpr char kJpegFileVariable[] = "KLMOSVEL4_JPEG_FILE";

}  // namespace kl
