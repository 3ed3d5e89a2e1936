/*
 * klImageIO: reads and writes JPEG, PNG and TIFF images as rows of host
 * pixels (interleaved R, G, B; 8 bits per channel, or 16 bits per channel
 * in the host range 0..32768).
 *
 * Ownership: klImageLoad allocates the pixel rows, the profile and the kept
 * metadata; klImageFree releases them. klImageSave only reads the record.
 * Every call returns 0 on success and a KL_IMAGEIO_ERR_* code otherwise; no
 * exception leaves the library. errorText, when not null, points to a buffer
 * of KL_IMAGEIO_ERROR_TEXT_SIZE bytes that receives an English text on
 * failure (an empty string on success).
 */
#ifndef KL_IMAGE_IO_H
#define KL_IMAGE_IO_H

#include <stdint.h>

#if defined(__GNUC__)
#define KL_IMAGEIO_API __attribute__((visibility("default")))
#else
#define KL_IMAGEIO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the failure text buffer, terminating zero included. */
#define KL_IMAGEIO_ERROR_TEXT_SIZE 256

/* Largest pixel buffer a load accepts unless the environment variable
 * KL_IMAGEIO_MAX_BYTES (a decimal byte count) says otherwise. Rows of
 * 2^31 bytes or more are refused whatever the limit. */
#define KL_IMAGEIO_DEFAULT_MAX_BYTES 4294967296ULL

enum {
    KL_IMAGEIO_OK = 0,
    KL_IMAGEIO_ERR_ARGUMENT = 1, /* null pointer, bad record, unknown extension */
    KL_IMAGEIO_ERR_IO = 2,       /* open, read, write, rename failures */
    KL_IMAGEIO_ERR_FORMAT = 3,   /* not an image, corrupt, truncated, unsupported kind */
    KL_IMAGEIO_ERR_LIMIT = 4,    /* zero or too large dimensions */
    KL_IMAGEIO_ERR_MEMORY = 5,   /* allocation failed */
    KL_IMAGEIO_ERR_INTERNAL = 6  /* anything unexpected */
};

/* Fields up to bitsPerChannel are in the order the editor expects; callers
 * zero the whole record before a load and when building one for a save. */
typedef struct ImageFileRecord {
    uint8_t* pixels8;       /* rows of 8-bit R, G, B (bitsPerChannel 8), else null */
    uint16_t* pixels16;     /* rows of 16-bit R, G, B in 0..32768 (otherwise), else null */
    int32_t rowBytes;       /* bytes between row starts; a load uses
                               (width * bytes per pixel) / 16 * 16 + 16 */
    int32_t width;          /* pixels per row */
    int32_t height;         /* rows */
    uint8_t* profile;       /* ICC profile bytes, or null */
    int32_t profileSize;    /* length of the profile, 0 without one */
    int32_t bitsPerChannel; /* 8, or anything else for 16 */
    void* metadata;         /* library-owned: what a loaded file holds besides
                               pixels and profile (EXIF, XMP, IPTC, comment,
                               resolution, alpha), written back by a save in
                               every format that can hold it; null or set only
                               by klImageLoad */
    /* Set by klImageLoad from a JPEG file, zero otherwise and not read by
     * klImageSave: the quantisation tables of the luminance and of the
     * chrominance in natural (row-major) order, all zero when the file has
     * none of that kind, and the chroma sampling as the luminance's
     * sampling factors over the chrominance's (2, 2 for 4:2:0; 2, 1 for
     * 4:2:2; 1, 1 for 4:4:4; 0, 0 for a grey file). */
    uint16_t jpegLumaTable[64];
    uint16_t jpegChromaTable[64];
    int32_t jpegSamplingX;
    int32_t jpegSamplingY;
} ImageFileRecord;

/* Reads the image at path; the format is detected from the content. Grey
 * images become RGB, the alpha channel of a PNG or TIFF is kept apart (see
 * klImageHasAlpha), 16-bit samples v become
 * round(v * 32768 / 65535). An embedded colour profile that cannot be used
 * (damaged) is dropped with a warning on standard error that names the
 * file. On failure the record is left unchanged.
 * argv is accepted for the editor's calling convention and not read. */
KL_IMAGEIO_API int klImageLoad(const char* path, ImageFileRecord* record, char** argv,
                               char* errorText);

/* Writes the record to path in the format named by the extension (.jpg,
 * .jpeg, .png, .tif, .tiff, any case) through a temporary file in the same
 * folder that replaces the target only once complete; on failure the target
 * is untouched. 16-bit host values h become round(h * 65535 / 32768), values
 * above 32768 saturate. JPEG is written at quality 95 with 4:4:4 sampling;
 * PNG at compression level 1 (fast, about 5 % larger than level 6)
 * and TIFF with Deflate, both compressed on one thread per processor. */
KL_IMAGEIO_API int klImageSave(const char* path, const ImageFileRecord* record,
                               char* errorText);

/* Compression of a TIFF file (KlImageSaveOptions::tiffCompression). */
enum {
    KL_IMAGEIO_TIFF_DEFLATE = 0, /* Deflate with the horizontal predictor */
    KL_IMAGEIO_TIFF_NONE = 1,
    KL_IMAGEIO_TIFF_LZW = 2      /* LZW with the horizontal predictor */
};

/* Settings of a save; a zeroed struct writes what klImageSave writes. */
typedef struct KlImageSaveOptions {
    int32_t jpegQuality;  /* 1..100; 0 for 95 */
    int32_t jpegSampling; /* chroma sampling: 444, 422 or 420; 0 for 444 */
    int32_t greyWhenGrey; /* nonzero: an image without a colour profile whose
                             pixels are all grey (R = G = B) is written with
                             one grey channel */
    int32_t strip;        /* nonzero: of the kept metadata only the colour
                             profile is written */
    int32_t pngLevel;     /* with pngLevelSet: the PNG compression level,
                             0 (stored) to 9 (smallest, slowest) */
    int32_t pngLevelSet;  /* nonzero: pngLevel applies; 0 for level 1 */
    int32_t tiffCompression; /* a KL_IMAGEIO_TIFF_* value */
    int32_t threads;      /* threads compressing PNG and TIFF pixels, at
                             most 1024; 0 for one per processor */
} KlImageSaveOptions;

/* As klImageSave, with settings (null for the defaults). Values out of range
 * fail with KL_IMAGEIO_ERR_ARGUMENT. */
KL_IMAGEIO_API int klImageSaveWith(const char* path, const ImageFileRecord* record,
                                   const KlImageSaveOptions* options, char* errorText);

/* The caller's own size check, called once the file's header has given the
 * size and before anything is allocated or decoded. Nonzero refuses the
 * image: the load then fails with KL_IMAGEIO_ERR_LIMIT and the text the
 * check wrote into why (a buffer of KL_IMAGEIO_ERROR_TEXT_SIZE bytes). */
typedef int (*KlImageSizeCheck)(int32_t width, int32_t height, int32_t bitsPerChannel, void* user,
                                char* why);

/* As klImageLoad, with the caller's size check (may be null). */
KL_IMAGEIO_API int klImageLoadChecked(const char* path, ImageFileRecord* record,
                                      KlImageSizeCheck check, void* user, char* errorText);

/* Nonzero when the loaded file had an alpha channel (transparency). It is
 * kept beside the pixels and written unchanged to PNG and TIFF files of the
 * same size; a JPEG cannot hold it. */
KL_IMAGEIO_API int klImageHasAlpha(const ImageFileRecord* record);

/* Releases what klImageLoad allocated and zeroes the whole record. Null and
 * zeroed records are accepted. */
KL_IMAGEIO_API void klImageFree(ImageFileRecord* record);

/* One component of a JPEG file as libjpeg's coefficient reading gives it:
 * blocksWide x blocksHigh blocks of 64 quantised DCT coefficients, row by
 * row, each block in natural (row-major) order; the component's sampling
 * factors; its quantisation table in natural order. */
typedef struct KlJpegCoefficientPlane {
    int16_t* coefficients;
    int32_t blocksWide;
    int32_t blocksHigh;
    int32_t samplingX;
    int32_t samplingY;
    uint16_t table[64];
} KlJpegCoefficientPlane;

/* A JPEG file's quantised coefficients; callers zero it before a read. */
typedef struct KlJpegCoefficients {
    int32_t width;      /* image pixels */
    int32_t height;
    int32_t components; /* 1 (grey) or 3 (Y, Cb, Cr) */
    KlJpegCoefficientPlane plane[3];
} KlJpegCoefficients;

/* Reads the quantised DCT coefficients, tables and sampling of the JPEG file
 * at path (not its pixels). CMYK, YCCK and files of other component counts
 * fail with KL_IMAGEIO_ERR_FORMAT, coefficients over the byte limit of a
 * load (KL_IMAGEIO_MAX_BYTES) with KL_IMAGEIO_ERR_LIMIT. On failure the
 * record is left unchanged; on success klImageFreeJpegCoefficients
 * releases it. */
KL_IMAGEIO_API int klImageReadJpegCoefficients(const char* path, KlJpegCoefficients* coefficients,
                                               char* errorText);

/* Sets *matches to 1 when the file at path is a JPEG of three components
 * that decodes (as klImageLoad decodes it) to the width x height RGB pixels
 * given, rows rowBytes apart, every sample within tolerance levels of 255;
 * 16-bit samples (bitsPerChannel 16) are on the 0..32768 scale. Sets it to 0
 * for any other file or pixels. Decodes a band of rows at a time: it needs
 * no buffer of the image's size. Unreadable files fail with their error. */
KL_IMAGEIO_API int klImageJpegMatchesPixels(const char* path, const void* pixels, int64_t rowBytes,
                                            int32_t width, int32_t height, int32_t bitsPerChannel,
                                            int32_t tolerance, int32_t* matches, char* errorText);

/* Releases what klImageReadJpegCoefficients allocated and zeroes the record.
 * Null and zeroed records are accepted. */
KL_IMAGEIO_API void klImageFreeJpegCoefficients(KlJpegCoefficients* coefficients);

#ifdef __cplusplus
}
#endif

#endif /* KL_IMAGE_IO_H */
