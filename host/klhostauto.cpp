/*
 * Works out the automatic strength for a loaded image and turns it into recorded-action items.
 * estimateStrength describes the record's pixels as an ImageJob, gives the linked engine's filter
 * the file's JPEG tables, asks it for the auto input and maps that input to parameter values.
 * automaticItems then merges those values with the caller's own items.
 */
#include "klhostauto.h"

#include "klenginelinked.h"
#include "params.h"

namespace klhost {

AutoStrength estimateStrength(const ImageFileRecord& record, bool fidelity) {
    AutoStrength a;
    a.input.fidelity = fidelity;
    const bool eight = record.bitsPerChannel == 8;
    ImageJob job{};
    job.pixelType = eight ? PixRGB8 : PixRGB16;
    job.srcPixels = eight ? static_cast<const void*>(record.pixels8) : static_cast<const void*>(record.pixels16);
    job.srcStride = record.rowBytes;
    job.width = record.width;
    job.height = record.height;
    kl::KlFilter filter(kl::klLinkedEngine());
    filter.setFileTables(record.width, record.height, record.jpegLumaTable, record.jpegChromaTable,
                         record.jpegSamplingX, record.jpegSamplingY);
    // A failed estimate still goes on to klAutoParams, so the choice is filled in either way.
    a.failed = !filter.autoInputFor(job, &a.input);
    a.choice = kl::klAutoParams(a.input);
    return a;
}

Descriptor automaticItems(const AutoStrength& a, const Descriptor& given) {
    Descriptor items;
    for (int i = 0; i < kParamCount; ++i) {
        bool named = false;
        for (const DescriptorItem& g : given) named = named || g.key == kParams[i].actionKey;
        if (!named) items.push_back(DescriptorItem{kParams[i].actionKey, typeFloat, a.choice.params[i]});
    }
    // The automatic items come first and the given ones last, so a key the caller named appears
    // once, with the caller's value.
    items.insert(items.end(), given.begin(), given.end());
    return items;
}

}  // namespace klhost
