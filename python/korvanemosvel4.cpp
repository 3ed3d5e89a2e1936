// The Python module korvanemosvel4: NumPy arrays and image files through the
// filter core and the engine, in this process (no window, no exchange), with
// the automatic values klhost chooses. The interpreter lock is released while
// the engine runs, so threads can clean images side by side.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "klImageIO.h"
#include "klautoparams.h"
#include "klenginelinked.h"
#include "klfilter.h"
#include "klhostrange.h"
#include "klparamtable.h"

namespace py = pybind11;

namespace {

// What a call asks for: the method, whether the strength is automatic and
// the values given (NaN where none).
struct Request {
    // Defaults: the fidelity method with automatic values, until request says otherwise.
    kl::KlMethod method = kl::KlMethod::Fidelity;
    bool automatic = true;
    // Indexed by parameter; NaN means not given.
    double given[kl::KL_PARAM_COUNT];
};

// The shortest %g form, so a limit of 0.5 reads "0.5" and not "0.500000".
std::string formatted(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

double paramValue(int index, const py::handle& value) {
    const kl::KlParamSpec& p = kl::kParamTable[index];
    // Python's bool is an int subclass, so it is refused explicitly; only int and float are
    // accepted.
    if (py::isinstance<py::bool_>(value) || !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)))
        throw py::type_error(std::string("the value of ") + p.key + " must be a number, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
    const double v = value.cast<double>();
    // The range comes from klParamValid, and the message gives the table's limits in %g form.
    if (!kl::klParamValid(index, v))
        throw py::value_error(std::string(p.key) + "=" + std::string(py::str(value)) + " is out of range: " +
                              p.label + " takes " + formatted(p.min) + " to " + formatted(p.max));
    return v;
}

Request request(const std::string& method, const py::object& strength, const py::kwargs& params) {
    Request r;
    if (!kl::klParseMethod(method, &r.method))
        throw py::value_error("method takes 'fidelity', 'best' or 'standard', not '" + method + "'");
    // Filled with NaN before the keywords, so any parameter not named stays "not given".
    std::fill(std::begin(r.given), std::end(r.given), std::numeric_limits<double>::quiet_NaN());
    for (const auto& item : params) {
        const std::string name = py::str(item.first);
        const int index = kl::klFindParam(name.c_str());
        // Names are looked up through klFindParam; an unknown name is a TypeError, as with an
        // unexpected keyword.
        if (index < 0)
            throw py::type_error("unknown parameter '" + name + "'; korvanemosvel4.PARAMETERS lists them");
        r.given[index] = paramValue(index, item.second);
    }
    // Read before strength is parsed, because a given MRA conflicts with a numeric strength and
    // turns off "auto".
    const bool reduceGiven = !std::isnan(r.given[kl::KL_MRA]);
    if (strength.is_none()) {
        // None: no automatic values, only the given ones.
        r.automatic = false;
    } else if (py::isinstance<py::str>(strength)) {
        if (strength.cast<std::string>() != "auto")
            throw py::value_error("strength takes 'auto', None or a number from 0 to 1, not '" +
                                  strength.cast<std::string>() + "'");
        // Like klhost: a given Reduce Artifacts turns the automatic values off.
        r.automatic = !reduceGiven;
    } else {
        // A number sets MRA itself, so giving MRA as a keyword as well is refused.
        if (reduceGiven) throw py::type_error("give the strength or MRA (Reduce Artifacts), not both");
        r.given[kl::KL_MRA] = paramValue(kl::KL_MRA, strength);
        r.automatic = false;
    }
    return r;
}

// Keys are the table's parameter keys, in table order.
py::dict paramDict(const double* values) {
    py::dict d;
    for (int i = 0; i < kl::KL_PARAM_COUNT; ++i) d[kl::kParamTable[i].key] = values[i];
    return d;
}

// An array of rows of R, G, B as the engine reads it: 8-bit samples as they
// are, 16-bit ones (0..65535) mapped to the host range as klhost's files are.
struct HostImage {
    // True for uint8 samples, false for uint16.
    bool eight = true;
    int width = 0, height = 0;
    // Holds a C-contiguous array, which may be a converted copy, so that job.srcPixels stays valid
    // while the engine reads it.
    py::array source;                 // C-contiguous, kept alive for the engine
    // The 16-bit samples in the host range; the engine reads and writes them in place.
    std::vector<std::uint16_t> host;  // 16-bit only
    // The engine's view of the pixels; both of its pointers are set before the engine runs.
    ImageJob job{};

    explicit HostImage(const py::array& array) {
        const py::dtype dtype = array.dtype();
        if (dtype.is(py::dtype::of<std::uint8_t>()))
            eight = true;
        else if (dtype.is(py::dtype::of<std::uint16_t>()))
            eight = false;
        else
            throw py::type_error("the array must hold uint8 or uint16 samples, not " +
                                 std::string(py::str(py::handle(dtype))));
        if (array.ndim() != 3 || array.shape(2) != 3)
            throw py::value_error("the array must have the shape (height, width, 3): rows of R, G, B");
        const std::int64_t pixelBytes = eight ? 3 : 6;
        // The limits keep width times bytes and height within int32. For example, a uint16 image
        // 400,000,000 pixels wide needs 2.4e9 bytes per row and is refused, while the same width
        // in uint8 (1.2e9) passes.
        if (array.shape(0) < 1 || array.shape(1) < 1 ||
            array.shape(1) * pixelBytes > std::numeric_limits<std::int32_t>::max() ||
            array.shape(0) > std::numeric_limits<std::int32_t>::max())
            throw py::value_error("the image must be at least 1 x 1 pixels and its rows shorter than 2 GiB");
        height = int(array.shape(0));
        width = int(array.shape(1));
        // ensure returns the array as it is when it already has the type and C order; otherwise it
        // returns a converted copy.
        source = eight ? py::array(py::array_t<std::uint8_t, py::array::c_style>::ensure(array))
                       : py::array(py::array_t<std::uint16_t, py::array::c_style>::ensure(array));
        if (!source) throw std::runtime_error("cannot read the array");
        // Fits: the check above bounds width times pixelBytes by the int32 maximum.
        const std::int32_t stride = std::int32_t(width * pixelBytes);
        job.pixelType = eight ? PixRGB8 : PixRGB16;
        job.width = width;
        job.height = height;
        job.srcStride = job.dstStride = stride;
        if (eight) {
            // The 8-bit destination is set later by output(), so the input array is never written.
            job.srcPixels = source.data();
        } else {
            // Three samples per pixel; size_t keeps the product from overflowing int.
            const std::size_t count = std::size_t(width) * std::size_t(height) * 3;
            host.resize(count);
            const auto* in = static_cast<const std::uint16_t*>(source.data());
            for (std::size_t i = 0; i < count; ++i) host[i] = klio::fileToHost16(in[i]);
            // Cleaned in place: the engine copies the rows it still needs.
            job.srcPixels = host.data();
            job.dstPixels = host.data();
        }
    }

    // A new array of the same shape and type for the result; 8-bit results
    // are written into it by the engine.
    py::array output() {
        // Same height, width and 3 as the input; a new C-order array of the same sample type.
        const std::vector<py::ssize_t> shape{height, width, 3};
        py::array out = eight ? py::array(py::array_t<std::uint8_t>(shape)) : py::array(py::array_t<std::uint16_t>(shape));
        // The 16-bit result stays in host until finish copies it out.
        if (eight) job.dstPixels = out.mutable_data();
        return out;
    }

    // The 16-bit result from the host range into out.
    void finish(py::array& out) const {
        // 8-bit results are already in out.
        if (eight) return;
        auto* o = static_cast<std::uint16_t*>(out.mutable_data());
        for (std::size_t i = 0; i < host.size(); ++i) o[i] = klio::hostToFile16(host[i]);
    }
};

// Any return other than KL_ENH_DONE becomes a RuntimeError that carries the code.
void checkEngineResult(int rc) {
    if (rc == KL_ENH_DONE) return;
    throw std::runtime_error("the engine failed (result " + std::to_string(rc) +
                             "): not enough memory, or an image it cannot take");
}

void warnNoEstimate() {
    // A RuntimeWarning at stack level 1; the run goes on with the defaults.
    PyErr_WarnEx(PyExc_RuntimeWarning, "the JPEG quality could not be estimated; the defaults apply", 1);
}

// The output array is made before the interpreter lock is released, because creating it needs the
// lock. Inside the released block only image.job's raw pointers are used.
py::array clean(const py::array& array, const std::string& method, const py::object& strength,
                const py::kwargs& params) {
    const Request r = request(method, strength, params);
    HostImage image(array);
    py::array out = image.output();
    kl::KlFilter filter(kl::klLinkedEngine());
    filter.method = r.method;
    bool estimated = true, changes = true;
    int rc = KL_ENH_DONE;
    {
        // No Python object is touched until the lock returns at the end of the block.
        py::gil_scoped_release unlocked;
        kl::KlAutoInput input;
        input.fidelity = kl::klHighFidelity(r.method);
        kl::KlAutoChoice choice;
        if (r.automatic) {
            estimated = filter.autoInputFor(image.job, &input);
            choice = kl::klAutoParams(input);
        }
        piParam values;
        // A choice is passed only when automatic values were asked for and the estimate succeeded.
        // False means nothing would change the image.
        changes = kl::klRunParams(r.automatic && estimated ? &choice : nullptr, r.given, &values);
        if (changes) rc = filter.run(image.job, values);
    }
    // Warned after the lock is held again, because PyErr_WarnEx needs it.
    if (!estimated) warnNoEstimate();
    if (!changes) {
        // Nothing improves the image: it comes back as it was.
        std::memcpy(out.mutable_data(), image.source.data(), std::size_t(out.nbytes()));
        return out;
    }
    checkEngineResult(rc);
    // Converts the 16-bit result back from the host range; does nothing for 8-bit.
    image.finish(out);
    return out;
}

// A table of steps in natural order as an 8 x 8 array.
py::array_t<std::uint16_t> steps(const std::uint16_t* table) {
    // A new 8 x 8 C-order array; the table must hold 64 values.
    py::array_t<std::uint16_t> a({8, 8});
    std::memcpy(a.mutable_data(), table, 64 * sizeof(std::uint16_t));
    return a;
}

// Uses the method only to choose the fidelity flag for the automatic values; the image is not
// changed.
py::dict estimate(const py::array& array, const std::string& method) {
    kl::KlMethod m;
    if (!kl::klParseMethod(method, &m))
        throw py::value_error("method takes 'fidelity', 'best' or 'standard', not '" + method + "'");
    HostImage image(array);
    kl::KlFilter filter(kl::klLinkedEngine());
    kl::KlAutoInput input;
    input.fidelity = kl::klHighFidelity(m);
    KlJpegTables t{};
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = filter.autoInputFor(image.job, &input);
        // Copied while the filter still exists, because tablesFor returns a pointer into it.
        if (ok) t = *filter.tablesFor(image.job);
    }
    if (!ok) throw std::runtime_error("the JPEG quality could not be estimated (not enough memory)");
    const kl::KlAutoChoice choice = kl::klAutoParams(input);
    py::dict d;
    d["quality"] = t.quality;
    d["phase"] = py::make_tuple(t.phaseX, t.phaseY);
    d["sampling"] = py::make_tuple(t.chromaX, t.chromaY);
    d["standard"] = t.standard != 0;
    d["twice"] = t.twice != 0;
    // Quality 0 means no block grid was found, so there are no steps. Chroma steps also need a
    // sampling of at least one pixel.
    d["luma_steps"] = t.quality > 0 ? py::object(steps(t.luma)) : py::object(py::none());
    d["chroma_steps"] = t.quality > 0 && t.chromaX > 0 ? py::object(steps(t.chroma)) : py::object(py::none());
    // nothingToDo matches clean() leaving the image unchanged.
    d["params"] = choice.nothingToDo ? py::object(py::none()) : py::object(paramDict(choice.params));
    d["description"] = kl::klAutoDescription(input, choice);
    return d;
}

std::string fsPath(const py::object& path) {
    // os.fsencode accepts str, bytes and path-like objects and gives the file-system bytes used by
    // stat and the loader.
    return py::bytes(py::module_::import("os").attr("fsencode")(path)).cast<std::string>();
}

// The dot must come after the last slash, so "a.b/c" has no extension and "photo.JPG" is accepted,
// case aside.
bool isImageName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "tif" || ext == "tiff";
}

// Every pixel grey (R = G = B): such an input stays a grey file when the
// result is grey too, as with klhost.
bool isGrey(const ImageFileRecord& r) {
    // rowBytes is in bytes, so 16-bit rows index samples with rowBytes / 2. Only width times 3
    // samples per row are compared, leaving any padding out.
    for (std::int64_t y = 0; y < r.height; ++y)
        for (std::int64_t i = 0; i < std::int64_t(r.width) * 3; i += 3) {
            const bool grey =
                r.bitsPerChannel == 8
                    ? r.pixels8[y * r.rowBytes + i] == r.pixels8[y * r.rowBytes + i + 1] &&
                          r.pixels8[y * r.rowBytes + i] == r.pixels8[y * r.rowBytes + i + 2]
                    : r.pixels16[y * (r.rowBytes / 2) + i] == r.pixels16[y * (r.rowBytes / 2) + i + 1] &&
                          r.pixels16[y * (r.rowBytes / 2) + i] == r.pixels16[y * (r.rowBytes / 2) + i + 2];
            if (!grey) return false;
        }
    return true;
}

// The request is checked first, so a bad keyword fails before any file is opened.
py::object cleanFile(const py::object& src, const py::object& dst, const std::string& method,
                     const py::object& strength, bool overwrite, const py::kwargs& params) {
    const Request r = request(method, strength, params);
    const std::string in = fsPath(src), out = fsPath(dst);
    const std::string shown = py::str(dst);
    if (!isImageName(out))
        throw py::value_error("cannot write '" + shown + "': the name must end in .jpg, .jpeg, .png, .tif or .tiff");
    struct stat inStat, outStat;
    // Device and inode identify the same file even through another spelling of the path or a hard
    // link.
    if (::stat(out.c_str(), &outStat) == 0) {
        if (::stat(in.c_str(), &inStat) == 0 && inStat.st_dev == outStat.st_dev && inStat.st_ino == outStat.st_ino)
            throw py::value_error("'" + shown + "' is the input file, which is never overwritten");
        if (!overwrite) {
            // Raised through error_already_set so that Python sees a FileExistsError, which
            // pybind11 has no exception type for.
            PyErr_SetObject(PyExc_FileExistsError,
                            py::str("'" + shown + "' exists; overwrite=True replaces it").ptr());
            throw py::error_already_set();
        }
    }
    ImageFileRecord record{};
    KlJpegCoefficients coefficients{};
    char error[KL_IMAGEIO_ERROR_TEXT_SIZE] = "";
    // saved starts at KL_IMAGEIO_OK, so a load or engine failure is reported on its own and not as
    // a write failure.
    int loaded, saved = KL_IMAGEIO_OK, rc = KL_ENH_DONE;
    bool estimated = true, changes = false;
    piParam values;
    {
        py::gil_scoped_release unlocked;
        // Everything up to klImageFree runs without the interpreter lock, so only C strings and
        // plain structs are used here.
        loaded = klImageLoad(in.c_str(), &record, nullptr, error);
        if (loaded == KL_IMAGEIO_OK) {
            const bool eight = record.bitsPerChannel == 8;
            void* pixels = eight ? static_cast<void*>(record.pixels8) : static_cast<void*>(record.pixels16);
            ImageJob job{};
            job.pixelType = eight ? PixRGB8 : PixRGB16;
            job.srcPixels = pixels;
            job.dstPixels = pixels;
            job.srcStride = job.dstStride = record.rowBytes;
            job.width = record.width;
            job.height = record.height;
            kl::KlFilter filter(kl::klLinkedEngine());
            filter.method = r.method;
            kl::KlAutoInput input;
            input.fidelity = kl::klHighFidelity(r.method);
            kl::KlAutoChoice choice;
            // As klhost: the automatic values from the pixels under a JPEG
            // file's tables, the restoration from its coefficients when they
            // cover the image (as the editor that klhost names the file to).
            filter.setFileTables(record.width, record.height, record.jpegLumaTable, record.jpegChromaTable,
                                 record.jpegSamplingX, record.jpegSamplingY);
            if (r.automatic) {
                estimated = filter.autoInputFor(job, &input);
                choice = kl::klAutoParams(input);
            }
            // A nonzero first luma step marks a file with JPEG tables. Its coefficients are used
            // only when they have three components and the image's width and height.
            if (record.jpegLumaTable[0] != 0 &&
                klImageReadJpegCoefficients(in.c_str(), &coefficients, nullptr) == KL_IMAGEIO_OK &&
                coefficients.width == record.width && coefficients.height == record.height &&
                coefficients.components == 3)
                filter.setFileCoefficients(&coefficients);
            KlImageSaveOptions options{};
            // Worked out from the input before the run, which overwrites the pixels in place.
            options.greyWhenGrey = isGrey(record);
            changes = kl::klRunParams(r.automatic && estimated ? &choice : nullptr, r.given, &values);
            if (changes) rc = filter.run(job, values);
            // The file is saved even when nothing changes, and then it is written unchanged.
            if (rc == KL_ENH_DONE) saved = klImageSaveWith(out.c_str(), &record, &options, error);
        }
        // Freed whether or not the load worked; the records start zeroed.
        klImageFreeJpegCoefficients(&coefficients);
        klImageFree(&record);
    }
    // Errors are raised in the order they can happen: read, then engine, then write. The estimate
    // warning comes before the engine's error.
    if (loaded != KL_IMAGEIO_OK)
        throw std::runtime_error("cannot read '" + std::string(py::str(src)) + "': " + error);
    if (!estimated) warnNoEstimate();
    checkEngineResult(rc);
    if (saved != KL_IMAGEIO_OK) throw std::runtime_error("cannot write '" + shown + "': " + error);
    // The values used, keyed by parameter; None when the image was written unchanged.
    return changes ? py::object(paramDict(values.p)) : py::object(py::none());
}

}  // namespace

PYBIND11_MODULE(korvanemosvel4, m) {
    m.doc() =
        "Removes JPEG compression artifacts (8x8 blockiness, ringing, smeared colour) from RGB photographs.\n\n"
        "Arrays have the shape (height, width, 3) and hold uint8 or uint16 samples (0..65535); results have "
        "the same shape and type. The strength is automatic, from the JPEG quality estimated from the pixels "
        "(or a JPEG file's tables), with the same values as klhost.";
    m.attr("__version__") = KL_VERSION;

    // Keyed by each parameter's key; each row gives the label, the range, the default and the help
    // text.
    py::dict table;
    for (const kl::KlParamSpec& p : kl::kParamTable) {
        py::dict row;
        row["name"] = p.label;
        row["min"] = p.min;
        row["max"] = p.max;
        row["default"] = p.defaultValue;
        row["help"] = p.help.what;
        table[p.key] = row;
    }
    m.attr("PARAMETERS") = table;

    // Keywords after strength go to params; request rejects unknown ones.
    m.def("clean", &clean, py::arg("array"), py::arg("method") = "fidelity", py::arg("strength") = "auto",
          R"(Returns a cleaned copy of an RGB image array.

method: "fidelity" restores the photograph from the quantisation the JPEG was saved with; "best" also restores
groups of similar blocks together (closer still, several times slower); "standard" runs the classic filter.
strength: "auto" chooses the values from the estimated JPEG quality (an image without JPEG blocks, and with
"standard" one of high quality, comes back unchanged); a number from 0 to 1 sets Reduce
Artifacts; None starts from the defaults. Further keywords set parameters by key or name, in any case, with _
for a space: MRA=0.6, sharpen=1.5, smooth_color=2 (PARAMETERS lists them). Other threads run while the engine
works.)");
    m.def("estimate", &estimate, py::arg("array"), py::arg("method") = "fidelity",
          R"(Estimates the JPEG quality an RGB image array was saved at.

Returns a dict: quality (the standard JPEG quality most like the steps, 1..100; 0 when no JPEG block grid
was found), phase (the column and row where the 8x8 blocks start), sampling (the pixels a stored chroma
sample spans across and down: (2, 2) for 4:2:0), standard (the steps are the standard table of the quality),
twice (they are those of an earlier, harsher save), luma_steps and chroma_steps (8x8 uint16 arrays of the
estimated quantisation steps, or None), params (the values clean() would choose for the method, None when
it would leave the image unchanged) and description (the line klhost prints).)");
    m.def("clean_file", &cleanFile, py::arg("src"), py::arg("dst"), py::arg("method") = "fidelity",
          py::arg("strength") = "auto", py::kw_only(), py::arg("overwrite") = false,
          R"(Cleans the image file src (JPEG, PNG or TIFF) into dst, as klhost src -o dst does.

The format of dst follows its extension; JPEG is written at quality 95 with full colour resolution; the
colour profile and metadata are kept. An existing dst is replaced only with overwrite=True, and never when it
is src. Returns the ten values used, or None when the image was written unchanged.)");
}
